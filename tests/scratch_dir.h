// Test fixtures with a fresh, empty folder per test.
#ifndef KESPARO_TESTS_SCRATCH_DIR_H
#define KESPARO_TESTS_SCRATCH_DIR_H

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

// Runs each test inside the folder, since the staging file always lives in
// the working folder.
class InScratchDir : public testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        dir = fixture::make_scratch_dir();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path previous;
    std::filesystem::path dir;
};

// A test fixture for running the real program in a fresh, empty folder
// `dir` (the test itself stays where it is).
class ProgramInScratchDir : public testing::Test {
protected:
    void SetUp() override { dir = fixture::make_scratch_dir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Runs the program in `dir`; whatever happens, nothing may reach
    // standard error.
    fixture::RunResult run(const std::vector<std::string>& arguments, const fixture::RunOptions& options = {}) {
        fixture::RunResult result = fixture::run_program(dir, arguments, options);
        EXPECT_EQ(result.errors, "") << "nothing goes to standard error";
        return result;
    }
    std::filesystem::path dir;
};

// The same for kesparo-extract.
class ExtractorInScratchDir : public ProgramInScratchDir {
protected:
    fixture::RunResult extract(const std::vector<std::string>& arguments, fixture::RunOptions options = {}) {
        options.program = KESPARO_EXTRACT_BINARY;
        return run(arguments, options);
    }
};

#endif
