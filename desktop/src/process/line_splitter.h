#pragma once
// Cuts a byte stream into lines that keep their "\n"; what is left at the end of the stream is
// the last line, without "\n".

#include <functional>
#include <string>
#include <string_view>

namespace noltbox {

class LineSplitter {
  public:
    using LineHandler = std::function<void(std::string line)>;

    void feed(std::string_view bytes, const LineHandler& on_line);
    void finish(const LineHandler& on_line);

  private:
    std::string pending_;
};

} // namespace noltbox
