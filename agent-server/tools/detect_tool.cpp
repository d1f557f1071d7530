/*
 * Answers one detection request about an image file. The arguments are checked first, then the
 * caller's cache supplies or loads a detector, the image is decoded to suit that detector, and the
 * detections are filtered, ranked, cut and written as JSON. Path and model name are checked before
 * anything is loaded, so a bad request costs no model load. The cache is the only state that
 * outlives a call, and a failed step ends the call with an error outcome.
 */
#include "tools/detect_tool.hpp"

#include "packs/model_pack.hpp"
#include "tools/arguments.hpp"
#include "tools/data_dirs.hpp"
#include "tools/entries.hpp"
#include "tools/image_decode.hpp"
#include "tools/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace vistrel::mcp {

namespace {

constexpr double kDefaultMinScore = 0.4;
constexpr std::uint64_t kDefaultMaxResults = 25;

// A file the tool may try to read: it exists (links followed) and is not a folder. A path holding a
// NUL character names no file: the system would see only the text before it.
bool names_a_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Loops because write may take only part of the line; `done` marks where the next attempt resumes.
// An interrupted call is repeated, while a zero or another error gives up silently.
void write_diagnostic(int fd, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // a diagnostic that cannot be written is not worth failing the call for
        }
    }
}

// Makes sure the cache holds a detector of `model`; on failure the cache is left empty and the
// outcome's text is returned.
std::optional<std::string> ensure_detector(DetectorCache& cache, Model model, const platform::EnvLookup& env,
                                           int diagnostics_fd) {
    // Both tests are needed: a fresh cache already names Standard but holds no detector.
    if (cache.detector && cache.model == model) return std::nullopt;
    // Dropped before the new load, so two detectors are never held in the cache's name at once and
    // each early return below leaves it empty.
    cache.detector.reset();

    const std::filesystem::path models_dir = resolve_models_dir(env);
    if (!pack_files_present(models_dir, find_model_info(model)->pack)) {
        return "the " + std::string(model_name(model)) +
               " model pack is not installed. Open the Velmora Vistrel app, go to Settings > Model packs, download "
               "it, then retry.";
    }
    // hardware_concurrency may answer 0 when the count is unknown; inference_threads turns that
    // into two.
    auto detector = create_detector(models_dir, model, Processor::Auto, 0,
                                    inference_threads(std::thread::hardware_concurrency()));
    if (!detector) return "could not load the detector: " + detector.error().text();

    // Must come before the move below, which empties `detector`. It reports the processor the
    // session ended up with, not the Auto that was asked for.
    write_diagnostic(diagnostics_fd, "[vistrel-mcp] " + std::string(model_name(model)) + " model on " +
                                         detector->session.processor + "\n");
    cache.detector.emplace(std::move(*detector));
    // Set only once the detector is in place, so the pair always agrees.
    cache.model = model;
    return std::nullopt;
}

}  // namespace

std::uint32_t inference_threads(unsigned logical_processors) {
    // Halving rounds down: 7 gives 3. For 4 and 5 it would give two as well, so the fixed value
    // matters for 0 to 3.
    return logical_processors > 5 ? logical_processors / 2 : 2;
}

ToolOutcome detect_objects_tool(DetectorCache& cache, const json::Value& arguments, const platform::EnvLookup& env,
                                int diagnostics_fd) {
    const std::string* path = arg_text(arguments, "path");
    if (path == nullptr) return error_outcome("missing required argument: path");
    if (!names_a_file(*path)) return error_outcome("file not found: " + *path);

    Model model = Model::Standard;
    if (const std::string* name = arg_text(arguments, "model")) {
        const auto chosen = model_from_name(*name);
        if (!chosen) return error_outcome("unknown model: " + *name + " (use standard, extended, or accurate)");
        model = *chosen;
    }
    const double min_score = arg_number(arguments, "min_score").value_or(kDefaultMinScore);
    // Zero is raised to one, so a request cannot ask for an empty list.
    const std::uint64_t max_results = std::max<std::uint64_t>(
        arg_unsigned(arguments, "max_results").value_or(kDefaultMaxResults), 1);

    if (auto failure = ensure_detector(cache, model, env, diagnostics_fd)) return error_outcome(std::move(*failure));

    // Needs the loaded detector, whose input size guides the decoding.
    auto image = load_image_for_detection(*path, cache.detector->size);
    if (!image) return error_outcome("could not open the image: " + image.error());

    SourceFrame frame;
    frame.seq = 0;
    frame.captured_at = std::chrono::steady_clock::now();
    frame.width = image->pixels.width;
    frame.height = image->pixels.height;
    // Moves the buffer out of `image`; its own width and height stay readable for the answer.
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(image->pixels.pixels));

    const auto threshold = static_cast<float>(std::clamp(min_score, 0.0, 1.0));
    auto detections = run_detector(*cache.detector, frame, threshold, std::nullopt);
    if (!detections) return error_outcome(detections.error().text());

    // NaN ranks last, so the order stays a strict weak one whatever a model answers.
    const auto rank = [](const Detection& d) { return std::isnan(d.score) ? -INFINITY : d.score; };
    // Stable, so equal scores keep the detector's order.
    std::stable_sort(detections->begin(), detections->end(),
                     [&rank](const Detection& a, const Detection& b) { return rank(a) > rank(b); });
    // Cut after sorting, so the lowest scores go. The test keeps resize from growing the list.
    if (detections->size() > max_results) detections->resize(static_cast<std::size_t>(max_results));

    json::Value image_info = json::Value::object();
    image_info.set("height", image->height);
    image_info.set("path", *path);
    image_info.set("width", image->width);
    json::Value result = json::Value::object();
    result.set("detections", json::Value(detection_entries(*detections)));
    result.set("image", std::move(image_info));
    result.set("model", model_name(model));
    result.set("processor", cache.detector->session.processor);
    return result_outcome(result);
}

}  // namespace vistrel::mcp
