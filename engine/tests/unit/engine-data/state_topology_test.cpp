#include "state/topology_store.h"

#include "state_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace nolt {
namespace {

namespace fs = std::filesystem;
using testing_support::captured_log;
using testing_support::folder_entries;
using testing_support::mode_of;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

StoredDisplay display(std::string id, std::uint32_t serial, std::int64_t width = 1920) {
    StoredDisplay d;
    d.display_id = std::move(id);
    d.name = "Display " + std::to_string(serial);
    d.source_type = SourceType::test;
    d.width = width;
    d.height = 1080;
    d.fps = 60;
    d.serial = serial;
    return d;
}

TEST(Topology, MissingFilesLoadEmptyQuietly) {
    TempDir dir;
    std::optional<TopologyStore> store;
    EXPECT_EQ(captured_log([&] { store = load_topology(dir.path()); }), "");
    EXPECT_EQ(store->topology_path, dir / "topology.json");
    EXPECT_EQ(store->layouts_path, dir / "layouts.json");
    EXPECT_TRUE(store->topology.displays.empty());
    EXPECT_EQ(store->topology.next_serial, 1u);
    EXPECT_TRUE(store->layouts.empty());
    EXPECT_TRUE(layout_names(*store).empty());
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(Topology, StoreDisplayReplacesInPlaceOrAppends) {
    TempDir dir;
    auto store = load_topology(dir.path());
    store.topology.next_serial = 4;
    store_display(store, display("vd-1", 1));
    store_display(store, display("vd-2", 2));
    store_display(store, display("vd-1", 3, 2560)); // same id: replaced where it stands

    ASSERT_EQ(store.topology.displays.size(), 2u);
    EXPECT_EQ(store.topology.displays[0].display_id, "vd-1");
    EXPECT_EQ(store.topology.displays[0].width, 2560);
    EXPECT_EQ(store.topology.displays[1].display_id, "vd-2");
    EXPECT_EQ(read_text(store.topology_path), write_topology(store.topology));
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"topology.json"}));

    auto reloaded = load_topology(dir.path());
    EXPECT_EQ(reloaded.topology.next_serial, 4u);
    auto found = find_display(reloaded, "vd-1");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->serial, 3u);
    EXPECT_FALSE(find_display(reloaded, "vd-").has_value());
    EXPECT_FALSE(find_display(reloaded, "VD-1").has_value());
}

TEST(Topology, FindDisplayTakesTheFirstMatch) {
    TopologyStore store;
    store.topology.displays = {display("same", 1), display("same", 2)};
    EXPECT_EQ(find_display(store, "same")->serial, 1u);
}

TEST(Topology, UnloadableTopologyIsSetAsideAndLayoutsStayIndependent) {
    TempDir dir;
    const std::string bad = R"({"displays": [], "nextSerial": 4294967296})";
    write_text(dir / "topology.json", bad);
    write_text(dir / "layouts.json", R"({"desk": {"x": 1}})");

    std::optional<TopologyStore> store;
    const std::string log = captured_log([&] { store = load_topology(dir.path()); });
    EXPECT_TRUE(store->topology.displays.empty());
    EXPECT_EQ(store->topology.next_serial, 1u);
    EXPECT_EQ(layout_names(*store), (std::vector<std::string>{"desk"}));
    EXPECT_FALSE(fs::exists(dir / "topology.json"));
    EXPECT_EQ(read_text(dir / "topology.json.corrupt"), bad);
    EXPECT_NE(log.find("[NOLT] error cannot load " + (dir / "topology.json").string()),
              std::string::npos)
        << log;
}

TEST(Layouts, LoadingRules) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"object", R"({"b": 1, "a": [1, 2]})", {"a", "b"}},
        {"duplicates keep the last", R"({"a": 1, "a": 2})", {"a"}},
        {"byte order",
         "{\"b\": 1, \"B\": 2, \"\xc3\xa9\": 3, \"a\": 4}",
         {"B", "a", "b", "\xc3\xa9"}},
        {"array", R"([{"a": 1}])", {}},
        {"text after the object", R"({"a": 1} x)", {}},
        {"malformed", R"({"a": )", {}},
        {"white space around", " \t\r\n{\"a\": 1}\n ", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "layouts.json", c.text);
        write_text(dir / "topology.json", R"({"displays": [], "nextSerial": 7})");
        auto store = load_topology(dir.path());
        EXPECT_EQ(layout_names(store), c.names);
        EXPECT_EQ(store.topology.next_serial, 7u); // unaffected by the layouts file
    }

    TempDir dir;
    write_text(dir / "layouts.json", R"({"a": 1, "a": {"last": true}})");
    auto store = load_topology(dir.path());
    EXPECT_EQ(find_layout(store, "a"), nlohmann::json({{"last", true}}));
    EXPECT_FALSE(find_layout(store, "A").has_value());
}

TEST(Layouts, ArrayFileIsRewrittenAsObjectWithSortedMembers) {
    TempDir dir;
    write_text(dir / "layouts.json", "[1, 2]");
    auto store = load_topology(dir.path());
    ASSERT_TRUE(store.layouts.empty());

    store.layouts["work"] =
        nlohmann::json::parse(R"({"zeta": [1, 2.5, {}], "alpha": {"y": null, "x": []}})");
    save_layouts(store.layouts_path, store.layouts);
    EXPECT_EQ(read_text(store.layouts_path), "{\n"
                                             "  \"work\": {\n"
                                             "    \"alpha\": {\n"
                                             "      \"x\": [],\n"
                                             "      \"y\": null\n"
                                             "    },\n"
                                             "    \"zeta\": [\n"
                                             "      1,\n"
                                             "      2.5,\n"
                                             "      {}\n"
                                             "    ]\n"
                                             "  }\n"
                                             "}");
    auto reloaded = load_topology(dir.path());
    EXPECT_EQ(reloaded.layouts, store.layouts);
}

TEST(WriteRule, CreatesAPrivateFolderAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path state = dir / "a" / "state";
    auto store = load_topology(state);
    store_display(store, display("vd-1", 1));
    EXPECT_EQ(mode_of(state), 0700u);
    EXPECT_EQ(folder_entries(state), (std::vector<std::string>{"topology.json"}));

    // A temporary file left by an earlier failure is replaced, not appended to.
    write_text(state / "topology.tmp", "leftover from a crash that is longer than the file");
    store_display(store, display("vd-2", 2));
    EXPECT_EQ(folder_entries(state), (std::vector<std::string>{"topology.json"}));
    EXPECT_EQ(read_text(state / "topology.json"), write_topology(store.topology));
}

TEST(WriteRule, FailedRenameKeepsTheChangeInMemoryAndLogs) {
    TempDir dir;
    TopologyStore store;
    store.topology_path = dir / "topology.json";
    store.layouts_path = dir / "layouts.json";
    fs::create_directories(dir / "topology.json" / "inside"); // the rename cannot replace it

    const std::string log = captured_log([&] { store_display(store, display("vd-1", 1)); });
    EXPECT_EQ(store.topology.displays.size(), 1u);
    EXPECT_EQ(log, "[NOLT] error failed to save " + (dir / "topology.json").string() + ": " +
                       std::strerror(EISDIR) + "\n");
    EXPECT_EQ(read_text(dir / "topology.tmp"), write_topology(store.topology));
}

TEST(WriteRule, UncreatableFolderIsLogged) {
    TempDir dir;
    write_text(dir / "file", "x");
    const fs::path path = dir / "file" / "layouts.json";
    const std::string log = captured_log([&] { save_layouts(path, {}); });
    EXPECT_EQ(log, "[NOLT] error failed to save " + path.string() + ": " + std::strerror(ENOTDIR) +
                       "\n");
}

} // namespace
} // namespace nolt
