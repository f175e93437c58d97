// The shared test support itself: what a throwaway folder leaves behind.

#include "quor_test_support.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <gtest/gtest.h>

namespace fs = boost::filesystem;

namespace {

// One row: the keep variable's value or null for unset, whether keep() is called, and whether the
// folder must remain afterwards.
struct KeepCase {
    const char* name;
    const char* value; // of the keep variable; null: unset
    bool keepCalled;
    bool kept;
};

class TempDirKeep : public ::testing::TestWithParam<KeepCase> { };

TEST_P(TempDirKeep, FolderGoesUnlessKept)
{
    const char* variable = "QUOR_SUPPORT_TEST_KEEP";
    if (GetParam().value)
        ::setenv(variable, GetParam().value, 1);
    else
        ::unsetenv(variable);
    std::string path;
    {
        quortest::TempDir dir(variable);
        path = dir.path();
        quortest::writeFile(dir.fsPath() / "sub" / "file", "content");
        // Mode 0 on sub makes the case pass only if cleanup widens permissions before it removes
        // anything.
        fs::permissions(dir.fsPath() / "sub", fs::perms(0));
        if (GetParam().keepCalled)
            dir.keep();
    }
    ::unsetenv(variable);
    EXPECT_EQ(fs::exists(path), GetParam().kept);
    // A kept folder is checked for its intact file, then its permissions are restored and the test
    // removes it itself.
    if (fs::exists(path)) {
        fs::permissions(fs::path(path) / "sub", fs::perms(0755));
        EXPECT_EQ(quortest::readFile(fs::path(path) / "sub" / "file"), "content");
        fs::remove_all(path);
    }
}

// An empty value counts as unset, and keep() keeps the folder even with no variable.
INSTANTIATE_TEST_SUITE_P(Support, TempDirKeep,
    ::testing::Values(KeepCase{"Unset", nullptr, false, false}, KeepCase{"Empty", "", false, false},
        KeepCase{"Set", "1", false, true}, KeepCase{"KeepCalled", nullptr, true, true}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
