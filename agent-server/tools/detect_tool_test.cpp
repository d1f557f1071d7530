// detect_objects on real ONNX Runtime with the generated fixture models (tests/fixtures/README.md):
// the red rectangle of still_red.* is one "person" at sigmoid(3) with the box [0.25, 0.25, 0.5, 0.75].

#include "tools/detect_tool.hpp"

#include "json/value.hpp"
#include "mcp/json_text.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace vistrel::mcp {
namespace {

namespace fs = std::filesystem;

std::filesystem::path fixture(const std::string& name) { return vistrel::testing::fixture_dir() / name; }

// Each test gets its own empty cache, scratch folder and diagnostics file. As a line is written
// per successful load, comparing that file's whole text shows how often, and in what order, models
// were loaded.
class McpDetectTool : public ::testing::Test {
protected:
    McpDetectTool() {
        diag_path_ = scratch_ / "stderr";
        diag_fd_ = ::open(diag_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Tests may point this elsewhere before a call, because env() reads it anew each time.
        models_ = vistrel::testing::fixture_dir();
    }
    ~McpDetectTool() override { ::close(diag_fd_); }

    // The folder is copied into the lambda, so later changes to models_ do not reach a lookup
    // already made. Any other variable reads as unset, which keeps the real environment out of the
    // tests.
    platform::EnvLookup env() const {
        return [models = models_.string()](std::string_view name) -> std::optional<std::string> {
            if (name == "VISTREL_MODELS_DIR") return models;
            return std::nullopt;
        };
    }

    ToolOutcome call(const std::string& arguments_json) {
        auto arguments = json::parse(arguments_json);
        EXPECT_TRUE(arguments.has_value()) << arguments_json;
        // Unparsable test input is reported above and then replaced by a default value, so the
        // empty result is never dereferenced.
        return detect_objects_tool(cache_, arguments ? *arguments : json::Value(), env(), diag_fd_);
    }

    // The path is written as JSON text so that quotes and backslashes in it are escaped. `more`
    // must start with a comma: ,"model":"extended" becomes a second member after the path.
    static std::string args(const fs::path& path, const std::string& more = "") {
        return R"({"path":)" + compact_text(json::Value(path.string())) + more + "}";
    }

    // The labels of a successful answer, in order.
    static std::vector<std::string> labels(const ToolOutcome& out) {
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_FALSE(out.is_error) << out.text;
        std::vector<std::string> found;
        auto result = json::parse(out.text);
        if (!result) return found;
        if (const json::Value* list = result->find("detections"); list != nullptr && list->get_array() != nullptr) {
            for (const json::Value& d : *list->get_array()) found.push_back(*d.find("label")->get_string());
        }
        return found;
    }

    // Reads by path while the descriptor is still open; this works because the tool uses plain
    // write, with no buffer to flush.
    std::string diagnostics() const { return vistrel::testing::read_file(diag_path_); }

    vistrel::testing::ScratchDir scratch_;
    fs::path diag_path_;
    int diag_fd_ = -1;
    fs::path models_;
    DetectorCache cache_;
};

// Checks the whole answer for one image, then repeats the call to show that the second one reuses
// the detector.
TEST_F(McpDetectTool, FindsThePersonAndLoadsTheModelOnce) {
    const fs::path image = fixture("still_red.png");
    const ToolOutcome first = call(args(image));
    ASSERT_FALSE(first.is_error) << first.text;
    auto result = json::parse(first.text);
    ASSERT_TRUE(result.has_value());
    // Comparing the complete object pins its keys and their order as well as the values.
    EXPECT_EQ(compact_text(*result->find("image")),
              R"({"height":480,"path":)" + compact_text(json::Value(image.string())) + R"(,"width":640})");
    EXPECT_EQ(compact_text(*result->find("model")), R"("standard")");
    EXPECT_EQ(compact_text(*result->find("processor")), R"("cpu")");
    const json::Array& detections = *result->find("detections")->get_array();
    ASSERT_EQ(detections.size(), 1U);
    EXPECT_EQ(compact_text(*detections[0].find("label")), R"("person")");
    // sigmoid(3) is about 0.95257 and rounds to 0.953. The rounding is done in float, and widening
    // that float to double gives these digits.
    EXPECT_EQ(compact_text(*detections[0].find("score")), "0.953000009059906");
    const json::Array& box = *detections[0].find("box")->get_array();
    ASSERT_EQ(box.size(), 4U);
    const double expected[4] = {0.25, 0.25, 0.5, 0.75};
    // Box edges get a tolerance, unlike the score, which is compared exactly.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(*box[i].get_f64(), expected[i], 0.01);

    // Keys in byte order, pretty-printed.
    EXPECT_EQ(first.text.rfind("{\n  \"detections\": [\n    {\n      \"box\": [\n", 0), 0U);

    EXPECT_EQ(labels(call(args(image))), std::vector<std::string>{"person"});
    // One line after two calls: the second loaded nothing.
    EXPECT_EQ(diagnostics(), "[vistrel-mcp] standard model on cpu\n");
}

TEST_F(McpDetectTool, EveryFormatAndExtensionCase) {
    // A copy with an upper-case extension shows that its case does not matter.
    fs::copy_file(fixture("still_red.jpg"), scratch_ / "photo.JPG");
    // The expected answer is the same for each file, so a decoder that mangled the colours or the
    // layout of one format would show up as a missing person.
    for (const fs::path& image : {fixture("still_red.jpg"), fixture("still_red.webp"), fixture("still_red.bmp"),
                                  fixture("still_red_alpha.png"), fixture("still_red_16bit.png"),
                                  scratch_ / "photo.JPG"}) {
        SCOPED_TRACE(image.string());
        EXPECT_EQ(labels(call(args(image))), std::vector<std::string>{"person"});
    }
}

// Every case ends before a detector is needed, so the exact error text also tells which check
// caught it.
TEST_F(McpDetectTool, ArgumentsThatAreMissingOrWrong) {
    // A folder with an image's name: it exists, so only the folder test in names_a_file can refuse
    // it.
    fs::create_directory(scratch_ / "folder.png");
    struct Case {
        const char* name;
        std::string args;
        std::string text;
    };
    // The model cases need an existing file, because the path is checked before the model name and
    // would otherwise answer first.
    const std::string png = compact_text(json::Value(fixture("still_red.png").string()));
    // In the NUL case the text before the NUL is a real image, so stat alone would accept it. The
    // expected text adds the NUL through std::string(1, '\0'), since a plain literal would end
    // there.
    const std::vector<Case> cases = {
        {"no arguments", "{}", "missing required argument: path"},
        {"arguments not an object", "[\"/x.png\"]", "missing required argument: path"},
        {"null arguments", "null", "missing required argument: path"},
        {"path null", R"({"path":null})", "missing required argument: path"},
        {"path a number", R"({"path":5})", "missing required argument: path"},
        {"Path capitalised", R"({"Path":"/x.png"})", "missing required argument: path"},
        {"empty path", R"({"path":""})", "file not found: "},
        {"absent file", R"({"path":"/no/such/file.png"})", "file not found: /no/such/file.png"},
        {"folder", args(scratch_ / "folder.png"), "file not found: " + (scratch_ / "folder.png").string()},
        {"path with NUL", R"({"path":")" + fixture("still_red.png").string() + R"(\u0000.txt"})",
         "file not found: " + fixture("still_red.png").string() + std::string(1, '\0') + ".txt"},
        {"model capitalised", R"({"path":)" + png + R"(,"model":"Standard"})",
         "unknown model: Standard (use standard, extended, or accurate)"},
        {"model empty", R"({"path":)" + png + R"(,"model":""})", "unknown model:  (use standard, extended, or accurate)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares text and error flag together.
        EXPECT_EQ(call(c.args), (ToolOutcome{c.text, true}));
    }
    EXPECT_EQ(diagnostics(), "");  // nothing was loaded for any of them
}

// Only a string counts as a model choice. Null, a number or an object is treated like an absent
// argument, whereas an unknown string is an error.
TEST_F(McpDetectTool, ModelOfAnotherTypeIsTheStandardOne) {
    for (const char* model : {"null", "3", "{}"}) {
        SCOPED_TRACE(model);
        const ToolOutcome out = call(args(fixture("still_red.png"), std::string(R"(,"model":)") + model));
        ASSERT_FALSE(out.is_error) << out.text;
        EXPECT_NE(out.text.find("\"model\": \"standard\""), std::string::npos);
    }
}

TEST_F(McpDetectTool, ScoreAndCountLimits) {
    // still_multi: red person and green dog at sigmoid(3) (query order), blue car at sigmoid(2).
    const fs::path multi = fixture("still_multi.png");
    using Labels = std::vector<std::string>;
    // The default minimum of 0.4 passes all three. Person and dog tie, so their query order
    // decides.
    EXPECT_EQ(labels(call(args(multi))), (Labels{"person", "dog", "car"}));
    // 0.9 lies between sigmoid(2), about 0.881, and sigmoid(3), about 0.953, so only the car drops
    // out.
    EXPECT_EQ(labels(call(args(multi, R"(,"min_score":0.9)"))), (Labels{"person", "dog"}));
    EXPECT_EQ(labels(call(args(multi, R"(,"min_score":2)"))), Labels{});  // clamped to 1
    // A number in quotes is not a number here: the default 0.4 applies and the car stays.
    EXPECT_EQ(labels(call(args(multi, R"(,"min_score":"0.9")"))), (Labels{"person", "dog", "car"}));
    // Zero becomes one, and the person wins the tie by coming first.
    EXPECT_EQ(labels(call(args(multi, R"(,"max_results":0)"))), (Labels{"person"}));
    EXPECT_EQ(labels(call(args(multi, R"(,"max_results":2)"))), (Labels{"person", "dog"}));
    // Written with a fraction, 2.0 is not taken as an unsigned count, so the default of 25
    // applies; -2 below ends the same way.
    EXPECT_EQ(labels(call(args(multi, R"(,"max_results":2.0)"))), (Labels{"person", "dog", "car"}));
    EXPECT_EQ(labels(call(args(multi, R"(,"max_results":-2)"))), (Labels{"person", "dog", "car"}));
    EXPECT_EQ(labels(call(args(multi, R"(,"max_results":1000000)"))), (Labels{"person", "dog", "car"}));
    // A minimum of 0 lets through every query the model scores, however low; none with a broken box.
    const auto everything = labels(call(args(multi, R"(,"min_score":-1)")));
    // Only a lower bound, because the low-scoring queries that a zero threshold admits are not
    // what this test pins down.
    EXPECT_GE(everything.size(), 3U);
    // Thresholds and limits are applied per call, so changing them never reloads the model.
    EXPECT_EQ(diagnostics(), "[vistrel-mcp] standard model on cpu\n");
}

// The cache has room for one detector, so going back to standard loads it a second time.
TEST_F(McpDetectTool, SwitchingModelsReloadsEachTime) {
    const fs::path image = fixture("still_red.png");
    EXPECT_EQ(labels(call(args(image))), std::vector<std::string>{"person"});
    // The capital letter is the extended model's own label; labels are passed on as the model has
    // them.
    EXPECT_EQ(labels(call(args(image, R"(,"model":"extended")"))), std::vector<std::string>{"Person"});
    EXPECT_EQ(labels(call(args(image, R"(,"model":"standard")"))), std::vector<std::string>{"person"});
    const ToolOutcome accurate = call(args(image, R"(,"model":"accurate")"));
    // sigmoid(4) is about 0.98201, rounded to 0.982 in float and then widened.
    EXPECT_NE(accurate.text.find("\"score\": 0.9819999933242798"), std::string::npos) << accurate.text;  // sigmoid(4)
    EXPECT_EQ(diagnostics(),
              "[vistrel-mcp] standard model on cpu\n"
              "[vistrel-mcp] extended model on cpu\n"
              "[vistrel-mcp] standard model on cpu\n"
              "[vistrel-mcp] accurate model on cpu\n");
}

TEST_F(McpDetectTool, AMissingPackEmptiesTheCache) {
    models_ = scratch_ / "models";
    fs::create_directories(models_);
    // Only the standard model's file is copied, so the accurate pack is missing from this folder.
    fs::copy_file(fixture("detector_coco_s.onnx"), models_ / "detector_coco_s.onnx");
    const fs::path image = fixture("still_red.png");
    EXPECT_FALSE(call(args(image)).is_error);
    EXPECT_EQ(call(args(image, R"(,"model":"accurate")")),
              (ToolOutcome{"the accurate model pack is not installed. Open the Velmora Vistrel app, go to Settings > "
                           "Model packs, download it, then retry.",
                           true}));
    // The old detector is dropped before the pack is looked for, so even this early failure
    // empties the cache.
    EXPECT_FALSE(cache_.detector.has_value());
    EXPECT_FALSE(call(args(image)).is_error);  // loaded again
    EXPECT_EQ(diagnostics(), "[vistrel-mcp] standard model on cpu\n[vistrel-mcp] standard model on cpu\n");
}

TEST_F(McpDetectTool, ImageFailuresKeepTheDetector) {
    // Four ways to fail: a bare GIF header, a valid PNG under another extension, a PNG signature
    // followed by junk, and a JPEG cut in half. The last must be an error, not a partly decoded
    // picture.
    vistrel::testing::write_file(scratch_ / "anim.gif", "GIF89a");
    fs::copy_file(fixture("still_red.png"), scratch_ / "picture.dat");
    vistrel::testing::write_file(scratch_ / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    const std::string jpeg = vistrel::testing::read_file(fixture("still_red.jpg"));
    vistrel::testing::write_file(scratch_ / "half.jpg", jpeg.substr(0, jpeg.size() / 2));
    // Loads the detector first, so that there is one to keep through the failures.
    EXPECT_FALSE(call(args(fixture("still_red.png"))).is_error);
    for (const char* name : {"anim.gif", "picture.dat", "broken.png", "half.jpg"}) {
        SCOPED_TRACE(name);
        const ToolOutcome out = call(args(scratch_ / name));
        EXPECT_TRUE(out.is_error);
        // rfind with position 0 tests only the start of the text, so this means "begins with".
        EXPECT_EQ(out.text.rfind("could not open the image: ", 0), 0U) << out.text;
        EXPECT_GT(out.text.size(), std::string("could not open the image: ").size());
    }
    EXPECT_TRUE(cache_.detector.has_value());
    EXPECT_EQ(diagnostics(), "[vistrel-mcp] standard model on cpu\n");
}

TEST_F(McpDetectTool, ModelFailures) {
    // This folder holds a file of the expected name, so the pack check passes and the failure
    // comes from loading it.
    models_ = fixture("broken/not_a_model");
    const ToolOutcome unloadable = call(args(fixture("still_red.png")));
    EXPECT_TRUE(unloadable.is_error);
    const std::string prefix =
        "could not load the detector: loading " + (models_ / "detector_coco_s.onnx").string() + ": ";
    EXPECT_EQ(unloadable.text.rfind(prefix, 0), 0U) << unloadable.text;
    EXPECT_GT(unloadable.text.size(), prefix.size());

    // A model that loads but fails every run: the failure's own text, and the detector stays.
    models_ = fixture("broken/run_error");
    const ToolOutcome failing = call(args(fixture("still_red.png")));
    EXPECT_TRUE(failing.is_error);
    EXPECT_FALSE(failing.text.empty());
    // Run errors are passed on without a prefix of the tool's own.
    EXPECT_EQ(failing.text.find("could not"), std::string::npos) << failing.text;
    EXPECT_TRUE(cache_.detector.has_value());
    EXPECT_EQ(call(args(fixture("still_red.png"))).text, failing.text);
    // The failed load wrote no line, and the repeated call reused the detector, which leaves one.
    EXPECT_EQ(diagnostics(), "[vistrel-mcp] standard model on cpu\n");
}

// Covers both sides of the step from 5 to 6, and 0 for an unknown count.
TEST(McpInferenceThreads, HalfAboveFiveElseTwo) {
    EXPECT_EQ(inference_threads(0), 2U);
    EXPECT_EQ(inference_threads(1), 2U);
    EXPECT_EQ(inference_threads(4), 2U);
    EXPECT_EQ(inference_threads(5), 2U);
    EXPECT_EQ(inference_threads(6), 3U);
    EXPECT_EQ(inference_threads(8), 4U);
    EXPECT_EQ(inference_threads(16), 8U);
}

}  // namespace
}  // namespace vistrel::mcp
