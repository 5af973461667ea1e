#include "app/usage_text.h"

namespace nolt {

std::string_view usage_text() {
    // Descriptions start in column 28: every option part is padded to 27 characters.
    static constexpr std::string_view text =
        "nolt-engine — Kivo 配信エンジン（Windows）\n"
        "\n"
        "--engine                   デスクトップアプリ用（標準入出力で JSON。docs/ENGINE.md）\n"
        "  --state-dir DIR / --port N / --no-advertise / --no-restore / --file-secrets\n"
        "\n"
        "--headless                 UI 無しでサーバを起動（検証用）\n"
        "  --port N                 待受ポート（既定 47800、0 = OS 任せ）\n"
        "  --auto-approve           未知クライアントのペアリングを自動承認\n"
        "  --test-displays a,b,...  テストパターンのディスプレイを用意（standard, tall, "
        "ultrawide-lite, ultrawide, super-ultrawide）\n"
        "  --mirror                 メインディスプレイのミラーを用意\n"
        "  --virtual-displays a,b   仮想ディスプレイを用意（ドライバが必要。README 参照）\n"
        "  --state-dir DIR          鍵・信頼リスト・構成の保存先\n"
        "  --name NAME              広告するホスト名\n"
        "  --no-advertise           mDNS 広告をしない\n"
        "  --no-restore             保存済みディスプレイを起動時に復元しない\n"
        "  --verbose                詳細ログ\n"
        "\n"
        "環境変数 NOLT_ENCODER=hardware|software|pcm でエンコーダの選び方を固定できる。\n";
    return text;
}

} // namespace nolt
