#pragma once
// Files of the source tree that tests read as they stand: the browser requests in tests/fixtures/ and
// the editor's page in site/. The source folder is fixed when the tests are built (EDITOR_SOURCE_DIR),
// so a test reads the same bytes from any working folder; a file that is missing fails the test.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef EDITOR_SOURCE_DIR
#error "the test build defines EDITOR_SOURCE_DIR as the source folder"
#endif

namespace testing_support {

/// The bytes of `relative` (for instance "tests/fixtures/browser-upload.http") below the source folder.
/// Adds a failure to the running test, and gives an empty text, when the file cannot be read.
inline std::string source_file(const std::string& relative) {
    const std::string path = std::string(EDITOR_SOURCE_DIR) + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing source file " << path;
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// A browser request kept in tests/fixtures/, by its file name.
inline std::string fixture(const std::string& name) {
    return source_file("tests/fixtures/" + name);
}

} // namespace testing_support
