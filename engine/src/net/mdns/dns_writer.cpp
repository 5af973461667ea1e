#include "net/mdns/dns_writer.h"

#include <map>
#include <string>

namespace nolt::mdns {

namespace {

class Writer {
  public:
    void u16(std::uint16_t value) {
        out_.push_back(static_cast<std::uint8_t>(value >> 8));
        out_.push_back(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }

    void name(const DnsName& name) {
        for (std::size_t i = 0; i < name.labels.size(); ++i) {
            const std::string key = suffix_key(name, i);
            if (auto known = offsets_.find(key); known != offsets_.end()) {
                u16(static_cast<std::uint16_t>(0xC000 | known->second));
                return;
            }
            if (out_.size() < 0x3FFF)
                offsets_.emplace(key, out_.size());
            const auto& label = name.labels[i];
            out_.push_back(static_cast<std::uint8_t>(label.size()));
            out_.insert(out_.end(), label.begin(), label.end());
        }
        out_.push_back(0);
    }

    void question(const Question& question) {
        name(question.name);
        u16(question.type);
        u16(static_cast<std::uint16_t>(question.klass |
                                       (question.unicast_response ? class_top_bit : 0)));
    }

    void record(const ResourceRecord& record) {
        name(record.name);
        u16(record.type);
        u16(static_cast<std::uint16_t>(record.klass | (record.cache_flush ? class_top_bit : 0)));
        u32(record.ttl);
        u16(static_cast<std::uint16_t>(record.rdata.size()));
        out_.insert(out_.end(), record.rdata.begin(), record.rdata.end());
    }

    void set_u16(std::size_t at, std::uint16_t value) {
        out_[at] = static_cast<std::uint8_t>(value >> 8);
        out_[at + 1] = static_cast<std::uint8_t>(value);
    }

    std::size_t size() const { return out_.size(); }

    // Undoes everything written after `size`, offsets included.
    void truncate(std::size_t size) {
        out_.resize(size);
        std::erase_if(offsets_, [size](const auto& entry) { return entry.second >= size; });
    }

    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    // Exact bytes: a pointer to a name that differs only in case would change what is sent.
    static std::string suffix_key(const DnsName& name, std::size_t from) {
        std::string key;
        for (std::size_t i = from; i < name.labels.size(); ++i) {
            key.push_back(static_cast<char>(name.labels[i].size()));
            key += name.labels[i];
        }
        return key;
    }

    std::vector<std::uint8_t> out_;
    std::map<std::string, std::size_t> offsets_;
};

} // namespace

std::vector<std::uint8_t> write_message(const Message& message, std::size_t max_size) {
    Writer writer;
    writer.u16(message.id);
    writer.u16(message.flags);
    writer.u16(static_cast<std::uint16_t>(message.questions.size()));
    writer.u16(static_cast<std::uint16_t>(message.answers.size()));
    writer.u16(static_cast<std::uint16_t>(message.authorities.size()));
    writer.u16(0); // additional count, set below
    for (const auto& question : message.questions)
        writer.question(question);
    for (const auto& record : message.answers)
        writer.record(record);
    for (const auto& record : message.authorities)
        writer.record(record);
    std::uint16_t additionals = 0;
    for (const auto& record : message.additionals) {
        const std::size_t before = writer.size();
        writer.record(record);
        if (writer.size() > max_size) {
            writer.truncate(before);
            break;
        }
        ++additionals;
    }
    writer.set_u16(10, additionals);
    return writer.take();
}

} // namespace nolt::mdns
