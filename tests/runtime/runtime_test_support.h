/*
 * Gives the runtime tests a scratch folder and plain readers for the files written into it.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velk::test_support {

// A fresh folder per test, removed when the test passes.
class TempFolder {
public:
    TempFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps parallel test processes apart, and the test name tells the folders
        // of one process apart.
        path_ = std::filesystem::path(testing::TempDir()) /
                ("velk_runtime_" + std::to_string(getpid()) + "_" + info->name());
        // Clears what a failed run with the same process id and test name may have left behind.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        if (!testing::Test::HasFailure()) std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a caller sees a mismatch and not
    // an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty entry: "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace velk::test_support
