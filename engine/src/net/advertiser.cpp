#include "net/advertiser.h"

#include "net/mdns/io/running_responder.h"

#include <fmt/format.h>

namespace nolt {

namespace {

class NoAdvertiser final : public Advertiser {
  public:
    std::expected<std::unique_ptr<Advertisement>, std::string>
    advertise(const ServiceDescription&) override {
        return nullptr;
    }
};

class MdnsAdvertisement final : public Advertisement {
  public:
    explicit MdnsAdvertisement(std::unique_ptr<mdns::RunningResponder> responder)
        : responder_(std::move(responder)) {}
    void shutdown() override { responder_->stop(); }

  private:
    std::unique_ptr<mdns::RunningResponder> responder_;
};

class MdnsAdvertiser final : public Advertiser {
  public:
    std::expected<std::unique_ptr<Advertisement>, std::string>
    advertise(const ServiceDescription& service) override {
        auto running = mdns::RunningResponder::start({.service_type = service.service_type,
                                                      .instance_name = service.instance_name,
                                                      .host_name = service.host_name,
                                                      .port = service.port,
                                                      .txt = service.txt});
        if (!running)
            return std::unexpected(running.error());
        return std::make_unique<MdnsAdvertisement>(std::move(*running));
    }
};

// Length of the UTF-8 character starting with `lead`; a stray byte counts as one character.
std::size_t character_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

char label_character(std::string_view character) {
    if (character.size() != 1)
        return '-';
    char c = character.front();
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return c;
    return '-';
}

} // namespace

std::shared_ptr<Advertiser> no_advertiser() {
    return std::make_shared<NoAdvertiser>();
}

std::shared_ptr<Advertiser> mdns_advertiser() {
    return std::make_shared<MdnsAdvertiser>();
}

std::string mdns_label(std::string_view host_name) {
    std::string label;
    for (std::size_t at = 0; at < host_name.size();) {
        std::size_t length = character_length(static_cast<unsigned char>(host_name[at]));
        // Only a complete character counts as one; its continuation bytes must be present.
        std::size_t available = 1;
        while (available < length && at + available < host_name.size() &&
               (static_cast<unsigned char>(host_name[at + available]) & 0xC0) == 0x80)
            ++available;
        label += label_character(host_name.substr(at, available));
        at += available;
    }
    auto first = label.find_first_not_of('-');
    if (first == std::string::npos)
        return "";
    auto last = label.find_last_not_of('-');
    return label.substr(first, last - first + 1);
}

ServiceDescription describe_service(std::string_view host_name, std::string_view host_id,
                                    std::uint16_t port) {
    ServiceDescription service;
    service.service_type = "_nolt._tcp.local.";
    service.instance_name = std::string(host_name);
    // A hand-edited host id may be shorter than eight characters: take what is there.
    service.host_name =
        fmt::format("nolt-{}-{}.local.", mdns_label(host_name), host_id.substr(0, 8));
    service.port = port;
    service.txt = {{"v", "1"}, {"id", std::string(host_id)}, {"name", std::string(host_name)}};
    return service;
}

} // namespace nolt
