#include "embed/embedder.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vistrel {

namespace {

constexpr std::uint32_t kWarmUpSide = 32;
constexpr float kMinLength = 1e-12F;
constexpr const char* kInputName = "pixel_values";
constexpr const char* kOutputName = "last_hidden_state";

ChannelTables make_imagenet_tables() {
    constexpr std::array<float, 3> mean{0.485F, 0.456F, 0.406F};
    constexpr std::array<float, 3> stddev{0.229F, 0.224F, 0.225F};
    ChannelTables tables{};
    for (std::size_t c = 0; c < 3; ++c) {
        for (std::size_t v = 0; v < 256; ++v) tables[c][v] = (static_cast<float>(v) / 255.0F - mean[c]) / stddev[c];
    }
    return tables;
}

const ChannelTables& imagenet_tables() {
    static const ChannelTables tables = make_imagenet_tables();
    return tables;
}

void normalise(std::span<float> part) {
    float sum = 0.0F;
    for (const float x : part) sum += x * x;
    const float length = std::sqrt(sum);
    if (length > kMinLength) {
        for (float& x : part) x /= length;
    }
}

// Float to pixel index, saturating: NaN and negatives give 0.
std::uint32_t to_index(float value) {
    if (!(value > 0.0F)) return 0;
    if (value >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

bool holds_pixels(const RgbImage& image) { return holds_rgb24(image.pixels.size(), image.width, image.height); }

}  // namespace

InferenceResult<Embedder> load_embedder(const std::filesystem::path& models_dir, Processor processor,
                                        std::uint32_t threads, SessionCache* sessions) {
    auto session = load_model_session(models_dir, kEmbedderFileName, processor, std::max(threads, 1U), sessions);
    if (!session) return std::unexpected(std::move(session.error()));

    Embedder embedder;
    embedder.session = std::move(*session);
    embedder.input.assign(std::size_t{3} * kEmbedderInputSize * kEmbedderInputSize, 0.0F);

    // Takes the runtime's slow first inference out of the first real embedding.
    const RgbImage black{kWarmUpSide, kWarmUpSide, std::vector<std::uint8_t>(std::size_t{kWarmUpSide} * kWarmUpSide * 3, 0)};
    (void)embed_image(embedder, black);
    return embedder;
}

InferenceResult<std::vector<float>> embed_image(Embedder& embedder, const RgbImage& image) {
    if (!holds_pixels(image)) return std::unexpected(InferenceError{"image buffer", {}});
    embedder.resizer.to_planar(image.pixels, image.width, image.height, kEmbedderInputSize, kEmbedderInputSize,
                               imagenet_tables(), embedder.input);
    try {
        constexpr std::array<const char*, 1> kOutputNames{kOutputName};
        auto outputs = run_planar_image(embedder.session, embedder.input, kEmbedderInputSize, kInputName, kOutputNames);
        if (outputs.size() != 1) return std::unexpected(output_error("model outputs are missing"));
        auto hidden = float_output(outputs[0], kOutputName, 3);
        if (!hidden) return std::unexpected(std::move(hidden.error()));
        const auto& dims = hidden->dims;
        const auto tokens = static_cast<std::size_t>(dims[1]);
        const auto width = static_cast<std::size_t>(dims[2]);
        if (width == 0) return std::vector<float>{};
        const std::size_t count = hidden->data.size();
        const auto needed = checked_product(tokens, width);
        if (tokens == 0 || !needed || count < *needed) {
            return std::unexpected(output_error(fmt::format(
                "model output \"last_hidden_state\" holds {} values, fewer than {} tokens x {}", count, tokens, width)));
        }
        const float* data = hidden->data.data();

        std::vector<float> v(2 * width, 0.0F);
        std::copy_n(data, width, v.begin());
        for (std::size_t t = 1; t < tokens; ++t) {
            const float* token = data + t * width;
            for (std::size_t j = 0; j < width; ++j) v[width + j] += token[j];
        }
        const auto others = static_cast<float>(std::max<std::size_t>(tokens - 1, 1));
        for (std::size_t j = 0; j < width; ++j) v[width + j] /= others;
        if (!std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); })) {
            return std::unexpected(output_error("model output \"last_hidden_state\" is not finite"));
        }

        normalise(std::span<float>(v).first(width));
        normalise(std::span<float>(v).subspan(width));
        normalise(v);
        return v;
    } catch (const std::exception& e) {
        return std::unexpected(runtime_failure(e.what()));
    }
}

std::expected<RgbImage, std::string> crop_region(const RgbImage& image, const Box& box, float padding) {
    if (image.width < 2 || image.height < 2) return std::unexpected(std::string("image too small to crop"));
    if (!holds_pixels(image)) return std::unexpected(std::string("image buffer"));
    const auto [x1, y1, x2, y2] = box;
    const float w = static_cast<float>(image.width);
    const float h = static_cast<float>(image.height);
    const float mx = std::max(x2 - x1, 0.01F) * padding;
    const float my = std::max(y2 - y1, 0.01F) * padding;

    const std::uint32_t left = std::min(to_index(std::floor((x1 - mx) * w)), image.width - 2);
    const std::uint32_t top = std::min(to_index(std::floor((y1 - my) * h)), image.height - 2);
    const std::uint32_t right = std::clamp(to_index(std::ceil((x2 + mx) * w)), left + 2, image.width);
    const std::uint32_t bottom = std::clamp(to_index(std::ceil((y2 + my) * h)), top + 2, image.height);

    const std::uint32_t width = right - left;
    const std::uint32_t height = bottom - top;
    const std::size_t row_bytes = std::size_t{width} * 3;
    std::vector<std::uint8_t> pixels;
    pixels.reserve(row_bytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto from = image.pixels.begin() +
                          static_cast<std::ptrdiff_t>((std::size_t{top + y} * image.width + left) * 3);
        pixels.insert(pixels.end(), from, from + static_cast<std::ptrdiff_t>(row_bytes));
    }
    return RgbImage{width, height, std::move(pixels)};
}

}  // namespace vistrel
