// A test fixture that runs each test inside a fresh, empty working folder,
// since the staging file always lives in the working folder.
#ifndef KESPARO_TESTS_SCRATCH_DIR_H
#define KESPARO_TESTS_SCRATCH_DIR_H

#include <gtest/gtest.h>

#include <filesystem>

#include "tmd_fixture.h"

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

#endif
