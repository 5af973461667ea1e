#include "net/mdns/dns_reader.h"

#include "net/mdns/record_data.h"

#include <optional>
#include <utility>

namespace nolt::mdns {

namespace {

// A pointer chain longer than this cannot come from a sound writer.
constexpr int max_pointer_jumps = 64;
// Priority, weight and port before an SRV record's target.
constexpr std::size_t srv_fixed_bytes = 6;

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool has(std::size_t count) const {
        return pos_ <= data_.size() && data_.size() - pos_ >= count;
    }
    std::size_t pos() const { return pos_; }

    std::expected<std::uint16_t, std::string> u16() {
        if (!has(2))
            return std::unexpected("datagram ends inside a field");
        std::uint16_t value = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return value;
    }

    std::expected<std::uint32_t, std::string> u32() {
        auto high = u16();
        if (!high)
            return std::unexpected(high.error());
        auto low = u16();
        if (!low)
            return std::unexpected(low.error());
        return static_cast<std::uint32_t>(*high) << 16 | *low;
    }

    // Reads a name at the current position (following pointers anywhere before it).
    std::expected<DnsName, std::string> name() { return name_at(pos_); }

    // Reads a name at `at`; moves `at` past the name's bytes at that place.
    std::expected<DnsName, std::string> name_at(std::size_t& at) const {
        DnsName name;
        std::size_t wire = 1;
        std::size_t cursor = at;
        bool jumped = false;
        int jumps = 0;
        for (;;) {
            if (cursor >= data_.size())
                return std::unexpected("name runs past the datagram");
            const std::uint8_t length = data_[cursor];
            if (length == 0) {
                if (!jumped)
                    at = cursor + 1;
                return name;
            }
            if ((length & 0xC0) == 0xC0) {
                if (cursor + 1 >= data_.size())
                    return std::unexpected("compression pointer cut off");
                const std::size_t target =
                    static_cast<std::size_t>(length & 0x3F) << 8 | data_[cursor + 1];
                // Only backwards, and only so often: a loop cannot form.
                if (target >= cursor || ++jumps > max_pointer_jumps)
                    return std::unexpected("compression pointer does not go backwards");
                if (!jumped)
                    at = cursor + 2;
                jumped = true;
                cursor = target;
                continue;
            }
            if ((length & 0xC0) != 0)
                return std::unexpected("unknown label type");
            if (cursor + 1 + length > data_.size())
                return std::unexpected("label runs past the datagram");
            wire += 1 + length;
            if (wire > max_name_wire_bytes)
                return std::unexpected("name longer than 255 bytes");
            name.labels.emplace_back(reinterpret_cast<const char*>(&data_[cursor + 1]), length);
            cursor += 1 + length;
        }
    }

    std::expected<Question, std::string> question() {
        auto owner = name();
        if (!owner)
            return std::unexpected(owner.error());
        auto type = u16();
        if (!type)
            return std::unexpected(type.error());
        auto klass = u16();
        if (!klass)
            return std::unexpected(klass.error());
        return Question{.name = std::move(*owner),
                        .type = *type,
                        .klass = static_cast<std::uint16_t>(*klass & ~class_top_bit),
                        .unicast_response = (*klass & class_top_bit) != 0};
    }

    // A record whose framing is sound but whose data does not fit its type is skipped: the
    // result is empty and reading goes on after it.
    std::expected<std::optional<ResourceRecord>, std::string> record() {
        auto owner = name();
        if (!owner)
            return std::unexpected(owner.error());
        auto type = u16();
        auto klass = type ? u16() : std::unexpected(type.error());
        auto ttl = klass ? u32() : std::unexpected(klass.error());
        auto length = ttl ? u16() : std::unexpected(ttl.error());
        if (!length)
            return std::unexpected(length.error());
        if (!has(*length))
            return std::unexpected("record data runs past the datagram");
        auto rdata = record_data(*type, pos_, *length);
        pos_ += *length;
        if (!rdata)
            return std::nullopt;
        return ResourceRecord{.name = std::move(*owner),
                              .type = *type,
                              .klass = static_cast<std::uint16_t>(*klass & ~class_top_bit),
                              .cache_flush = (*klass & class_top_bit) != 0,
                              .ttl = *ttl,
                              .rdata = std::move(*rdata)};
    }

  private:
    using Bytes = std::vector<std::uint8_t>;

    // Record data checked against its type, with the names inside PTR, SRV and NSEC data
    // expanded, so that data compares as bytes whatever compression the sender used. Empty
    // when the data does not fit the type.
    std::optional<Bytes> record_data(std::uint16_t type, std::size_t start,
                                     std::size_t length) const {
        const std::size_t end = start + length;
        const auto data = data_.subspan(start, length);
        if (auto size = fixed_data_size(type))
            return data.size() == *size ? std::optional(Bytes(data.begin(), data.end()))
                                        : std::nullopt;
        if (type == rr_type::txt)
            return valid_txt_data(data) ? std::optional(Bytes(data.begin(), data.end()))
                                        : std::nullopt;
        if (type == rr_type::ptr)
            return name_filling({}, start, end);
        if (type == rr_type::srv) {
            if (length < srv_fixed_bytes)
                return std::nullopt;
            return name_filling(data.first(srv_fixed_bytes), start + srv_fixed_bytes, end);
        }
        if (type == rr_type::nsec)
            return nsec_data(start, end);
        return Bytes(data.begin(), data.end());
    }

    // `prefix`, then the name at `at`, which must end exactly at `end`.
    std::optional<Bytes> name_filling(std::span<const std::uint8_t> prefix, std::size_t at,
                                      std::size_t end) const {
        auto name = name_at(at);
        if (!name || at != end)
            return std::nullopt;
        Bytes out(prefix.begin(), prefix.end());
        append_name(out, *name);
        return out;
    }

    // The next domain name, then the type bit maps up to `end`.
    std::optional<Bytes> nsec_data(std::size_t at, std::size_t end) const {
        auto next = name_at(at);
        if (!next || at > end)
            return std::nullopt;
        const auto bitmaps = data_.subspan(at, end - at);
        if (!valid_type_bitmaps(bitmaps))
            return std::nullopt;
        Bytes out;
        append_name(out, *next);
        out.insert(out.end(), bitmaps.begin(), bitmaps.end());
        return out;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

std::expected<void, std::string> read_questions(Reader& reader, std::vector<Question>& into,
                                                std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        auto question = reader.question();
        if (!question)
            return std::unexpected(question.error());
        into.push_back(std::move(*question));
    }
    return {};
}

std::expected<void, std::string> read_records(Reader& reader, std::vector<ResourceRecord>& into,
                                              std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        auto record = reader.record();
        if (!record)
            return std::unexpected(record.error());
        if (*record)
            into.push_back(std::move(**record));
    }
    return {};
}

} // namespace

std::expected<Message, std::string> read_message(std::span<const std::uint8_t> datagram) {
    Reader reader(datagram);
    Message message;
    std::uint16_t counts[4] = {};
    auto id = reader.u16();
    auto flags = id ? reader.u16() : std::unexpected(id.error());
    if (!flags)
        return std::unexpected("datagram shorter than a DNS header");
    for (auto& count : counts) {
        auto value = reader.u16();
        if (!value)
            return std::unexpected("datagram shorter than a DNS header");
        count = *value;
    }
    message.id = *id;
    message.flags = *flags;
    // Every question takes at least 5 bytes and every record 11: a count promising more than
    // the datagram holds is refused before anything is reserved or read.
    const std::size_t least =
        std::size_t{counts[0]} * 5 + (std::size_t{counts[1]} + counts[2] + counts[3]) * 11;
    if (!reader.has(least))
        return std::unexpected("counts promise more than the datagram holds");
    if (auto read = read_questions(reader, message.questions, counts[0]); !read)
        return std::unexpected(read.error());
    const std::pair<std::vector<ResourceRecord>*, std::uint16_t> sections[] = {
        {&message.answers, counts[1]},
        {&message.authorities, counts[2]},
        {&message.additionals, counts[3]}};
    for (const auto& [records, count] : sections)
        if (auto read = read_records(reader, *records, count); !read)
            return std::unexpected(read.error());
    return message;
}

} // namespace nolt::mdns
