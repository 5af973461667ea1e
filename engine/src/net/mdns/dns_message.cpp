#include "net/mdns/dns_message.h"

#include <algorithm>

namespace nolt::mdns {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_label(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

DnsName DnsName::from_dotted(std::string_view text) {
    DnsName name;
    if (text.ends_with('.'))
        text.remove_suffix(1);
    while (!text.empty()) {
        auto dot = text.find('.');
        name.labels.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
        if (text.empty())
            name.labels.emplace_back();
    }
    return name;
}

std::string DnsName::dotted() const {
    std::string text;
    for (const auto& label : labels)
        text += label + ".";
    return text;
}

std::size_t DnsName::wire_size() const {
    std::size_t size = 1;
    for (const auto& label : labels)
        size += 1 + label.size();
    return size;
}

bool DnsName::operator==(const DnsName& other) const {
    return std::equal(labels.begin(), labels.end(), other.labels.begin(), other.labels.end(),
                      same_label);
}

void append_name(std::vector<std::uint8_t>& out, const DnsName& name) {
    for (const auto& label : name.labels) {
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

} // namespace nolt::mdns
