#pragma once

#include <filesystem>
#include <string>

namespace vistrel::testing {

// A fresh folder for one test, removed afterwards unless the test failed (then it is kept for a look
// and its path printed).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The folder that holds the generated fixture models, videos and images.
[[nodiscard]] std::filesystem::path fixture_dir();

// Writes text to a file, creating parent folders; returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content);

[[nodiscard]] std::string read_file(const std::filesystem::path& path);

}  // namespace vistrel::testing
