#pragma once

// The image embedder behind Sort: an RGB image in, a unit-length vector out, from the image
// transformer "dinov2_small.onnx" (one output vector per token). Also the padded crop that cuts an
// object out of a frame image before it is embedded.
//
// The pipeline makes one embedder per running source with Sort on and uses it from its own thread
// only, the sources sharing its session. Stored example vectors come from embed_image too, so they
// have exactly its form.
//
// Model contract: input "pixel_values" [1, 3, 224, 224] float32, planar, ImageNet-normalised;
// output "last_hidden_state" [1, T, D] float32.

#include "detect/inference_session.hpp"
#include "detect/triangle_resize.hpp"
#include "geometry/geometry.hpp"
#include "image/frame_image.hpp"
#include "detect/model.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

inline constexpr std::string_view kEmbedderFileName = "dinov2_small.onnx";
// Its size in bytes as the model host serves it (the sort pack's one file).
inline constexpr std::uint64_t kEmbedderFileSize = 88532934;
// The model's square input size.
inline constexpr std::uint32_t kEmbedderInputSize = 224;

// A loaded embedder. Owned by its user and used by one thread at a time: embed_image rewrites the
// input buffer.
struct Embedder {
    InferenceSession session;
    // 3 × 224 × 224, allocated once, overwritten by every call.
    std::vector<float> input;

    // Filter weights and scratch kept between calls.
    TriangleResizer resizer;
};

// Loads "dinov2_small.onnx" from the models folder ("model not installed: {path}" / "loading {path}"
// with the runtime's error as cause; processor rules as for the detector), allocates the input and
// embeds a black 32 × 32 image once, ignoring the outcome. `threads` 0 counts as 1. With a cache, the
// session is shared with the other embedders that use it.
[[nodiscard]] InferenceResult<Embedder> load_embedder(const std::filesystem::path& models_dir, Processor processor,
                                                      std::uint32_t threads, SessionCache* sessions = nullptr);

// The embedding of an image of any size: 2 × D values, the first token's vector then the mean of the
// other tokens, each half and then the whole scaled to unit length (a part whose length is at most
// 1e-12 is left as it is). The image is stretched to 224 × 224 with the detector's triangle filter.
// Fails with "image buffer" when the pixel buffer is shorter than width × height × 3 bytes, with the
// runtime's error when inference fails, and with a description when the output breaks the contract
// or holds a value that is not finite (such a vector would poison every comparison it takes part
// in). D = 0 gives an empty vector.
[[nodiscard]] InferenceResult<std::vector<float>> embed_image(Embedder& embedder, const RgbImage& image);

// A copy of the box (x1, y1, x2, y2 in 0..1 of the image) widened on every side by `padding` times
// its width and height (each taken as at least 0.01), cut to whole pixels outwards and kept inside the
// image; at least 2 × 2 pixels. Fails for an image narrower or lower than 2 pixels, or whose pixel
// buffer is shorter than its size.
[[nodiscard]] std::expected<RgbImage, std::string> crop_region(const RgbImage& image, const Box& box, float padding);

}  // namespace vistrel
