// The JSON writer: escaping, numbers and both layouts, judged against Python's json module.

#include "core/json/json_number.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace nolt::json {
namespace {

// Python's own reading and writing of each text: [compact, pretty] per input, one JSON line each.
constexpr const char* python_script = R"(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    texts = json.load(f)
for text in texts:
    value = json.loads(text)
    compact = json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    pretty = json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False)
    print(json.dumps([compact, pretty]))
)";

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nolt-json-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Python's [compact, pretty] forms of each text.
std::vector<std::pair<std::string, std::string>>
python_forms(const std::vector<std::string>& texts) {
    TempDir dir;
    std::ofstream(dir.path() / "dumps.py") << python_script;
    std::ofstream(dir.path() / "input.json") << write_compact(nlohmann::json(texts));
    std::string command = "/usr/bin/python3 " + (dir.path() / "dumps.py").string() + " " +
                          (dir.path() / "input.json").string();
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    EXPECT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;

    std::vector<std::pair<std::string, std::string>> forms;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        auto line = std::string_view(output).substr(start, end - start);
        auto pair =
            read_document<nlohmann::json>(line, [](JsonReader& r) { return r.read_value(); });
        EXPECT_TRUE(pair.has_value()) << line;
        if (pair)
            forms.emplace_back(pair->at(0).get<std::string>(), pair->at(1).get<std::string>());
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return forms;
}

Read<nlohmann::json> read_generic(std::string_view text) {
    return read_document<nlohmann::json>(text, [](JsonReader& r) { return r.read_value(); });
}

TEST(JsonWriterTest, MatchesPythonOnACorpus) {
    const std::vector<std::string> corpus = {
        R"({"b":1,"a":[1,2,{"d":null,"c":true}],"e":{},"f":[],"":false})",
        R"([[[]],{},[{}],{"x":{"y":{"z":[1,[2,[3]]]}}}])",
        R"("ctl \u0000\u0001\u001f\u007f \b\f\n\r\t / \\ \" \u00e9\u20ac\ud83d\ude00 \u2028")",
        R"({"\u00e9":1,"z":2,"Z":3,"a b":4,"\u0001":5,"\ud83d\ude00":6,"\uffff":7})",
        R"([0,-1,18446744073709551615,-9223372036854775808,9223372036854775807])",
        R"([1.0,0.1,0.5,-2.5,100.0,1700000000.0,1700000000.5,3.141592653589793])",
        R"([1e15,1e16,999999999999999.9,1234567890123456.7,12345678901234567.0,1e21,1e22])",
        R"([1e-4,1e-5,0.00012345,2.5e-7,5e-324,2.2250738585072014e-308,1.7976931348623157e308])",
        R"([-1e-4,-1e-5,-1e16,-1e15,123e-310,0.30000000000000004])",
        R"({"layout":{"displays":[{"id":"vd-1","x":-0.5,"y":1.25,"w":1.6,"h":0.9}]}})",
        "true",
        "null",
        "\"\"",
        "42",
        "-3.5",
    };
    auto python = python_forms(corpus);
    ASSERT_EQ(python.size(), corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i]);
        auto value = read_generic(corpus[i]);
        ASSERT_TRUE(value.has_value()) << value.error().text();
        EXPECT_EQ(write_compact(*value), python[i].first);
        EXPECT_EQ(write_pretty(*value), python[i].second);
    }
}

// Random doubles: our text must be Python's (shortest, same notation) and must read back
// bit for bit.
TEST(JsonWriterTest, DoublesAreShortestAndReadBack) {
    std::mt19937_64 random(20261213);
    nlohmann::json doubles = nlohmann::json::array();
    while (doubles.size() < 3000) {
        std::uint64_t bits = random();
        // Mix raw bit patterns (all magnitudes) with values of everyday size.
        double value = 0;
        if (doubles.size() % 2 == 0) {
            std::memcpy(&value, &bits, sizeof value);
        } else {
            value = static_cast<double>(bits >> 11) / 1024.0 * ((bits & 1) ? -1 : 1);
        }
        if (std::isfinite(value))
            doubles.push_back(value);
    }
    const std::string written = write_compact(doubles);
    auto python = python_forms({written});
    ASSERT_EQ(python.size(), 1u);
    EXPECT_EQ(written, python[0].first);

    auto reread = read_generic(written);
    ASSERT_TRUE(reread.has_value());
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        double original = doubles[i].get<double>();
        double back = reread->at(i).get<double>();
        ASSERT_EQ(std::memcmp(&original, &back, sizeof original), 0)
            << format_double(original) << " read back as " << format_double(back);
    }
}

TEST(JsonWriterTest, FormatsDoublesLikePythonRepr) {
    const std::pair<double, std::string> cases[] = {
        {1700000000.0, "1700000000.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1.25e-7, "1.25e-07"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {123.456, "123.456"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_double(value), text);
    }
}

TEST(JsonWriterTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
    std::string control;
    for (int c = 0; c < 0x20; ++c)
        control += static_cast<char>(c);
    EXPECT_EQ(write_compact(nlohmann::json(control)),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
              "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
              "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
    EXPECT_EQ(write_compact(nlohmann::json("\"\\/\x7F\xC3\xA9\xF0\x9F\x98\x80")),
              "\"\\\"\\\\/\x7F\xC3\xA9\xF0\x9F\x98\x80\"");
}

// Bad UTF-8 cannot come from our reader, but a value from elsewhere must not stop the writer.
TEST(JsonWriterTest, ReplacesInvalidUtf8) {
    EXPECT_EQ(write_compact(nlohmann::json("a\xFF"
                                           "b\xC3")),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
    EXPECT_EQ(write_compact(nlohmann::json{{"k\x80", "\xED\xA0\x80"}}),
              "{\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(JsonWriterTest, NonFiniteNumbersAreWrittenAsNull) {
    nlohmann::json values = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1.5};
    EXPECT_EQ(write_compact(values), "[null,null,null,1.5]");
}

TEST(JsonWriterTest, RecordsKeepInsertionOrderGenericObjectsAreSorted) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["zeta"] = 1;
    record["alpha"] = nlohmann::ordered_json::array();
    record["mid"] = nlohmann::ordered_json::object();
    record["list"] = {1, "two"};
    EXPECT_EQ(write_compact(record), R"({"zeta":1,"alpha":[],"mid":{},"list":[1,"two"]})");
    EXPECT_EQ(write_pretty(record), "{\n"
                                    "  \"zeta\": 1,\n"
                                    "  \"alpha\": [],\n"
                                    "  \"mid\": {},\n"
                                    "  \"list\": [\n"
                                    "    1,\n"
                                    "    \"two\"\n"
                                    "  ]\n"
                                    "}");
    nlohmann::json generic = {{"zeta", 1}, {"alpha", 2}};
    EXPECT_EQ(write_compact(generic), R"({"alpha":2,"zeta":1})");
    EXPECT_EQ(write_pretty(nlohmann::json::array()), "[]");
}

} // namespace
} // namespace nolt::json
