#include <hostsvc/sv.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Keeps KIVSTORE_ROOT as the test found it and the host answers at their
// defaults, whatever a test changes.
class HostServices : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("KIVSTORE_ROOT")) saved_ = v;
        svResetHostServices();
    }
    void TearDown() override {
        if (saved_) ::setenv("KIVSTORE_ROOT", saved_->c_str(), 1);
        else ::unsetenv("KIVSTORE_ROOT");
        svResetHostServices();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(HostServices, RootComesFromTheEnvironmentAtEachCall) {
    ::setenv("KIVSTORE_ROOT", "/opt/kiv-install-a", 1);
    EXPECT_EQ(svTessaronRoot(), "/opt/kiv-install-a");
    ::setenv("KIVSTORE_ROOT", "/opt/kiv-install-b", 1);
    EXPECT_EQ(svTessaronRoot(), "/opt/kiv-install-b");
}

// The build tree is laid out as an install tree, so the root found beside
// the library is the build tree's, which shows the source tree's schemas.
TEST_F(HostServices, RootFallsBackToTheFolderBesideTheLibraryWhichHoldsTheSchemas) {
    namespace fs = std::filesystem;
    const fs::path schemas = fs::path(KIV_SOURCE_ROOT) / "toolbox/shared/kivstore/schema";
    ::unsetenv("KIVSTORE_ROOT");
    const std::string root = svTessaronRoot();
    EXPECT_TRUE(fs::equivalent(fs::path(root) / "toolbox/shared/kivstore/schema", schemas)) << root;
    ::setenv("KIVSTORE_ROOT", "", 1);
    EXPECT_EQ(svTessaronRoot(), root);
}

TEST_F(HostServices, ExplicitRootWinsUntilCleared) {
    ::setenv("KIVSTORE_ROOT", "/from/env", 1);
    svSetTessaronRoot("/from/test");
    EXPECT_EQ(svTessaronRoot(), "/from/test");
    svSetTessaronRoot("");
    EXPECT_EQ(svTessaronRoot(), "/from/env");
    svSetTessaronRoot("/from/test");
    svResetHostServices();
    EXPECT_EQ(svTessaronRoot(), "/from/env");
}

TEST_F(HostServices, ModesSwitchAndReset) {
    EXPECT_FALSE(svIsWorkerMode());
    EXPECT_FALSE(svIsStandaloneMode());
    EXPECT_EQ(svGetTQMode(), 0);

    svSetWorkerMode(true);
    svSetStandaloneMode(true);
    EXPECT_TRUE(svIsWorkerMode());
    EXPECT_TRUE(svIsStandaloneMode());

    // Save, switch and restore, as around a module-map parse.
    int saved = svGetTQMode();
    EXPECT_EQ(svSetTQMode(1), saved);
    EXPECT_EQ(svGetTQMode(), 1);
    EXPECT_EQ(svSetTQMode(saved), 1);

    svSetTQMode(3);
    svResetHostServices();
    EXPECT_FALSE(svIsWorkerMode());
    EXPECT_FALSE(svIsStandaloneMode());
    EXPECT_EQ(svGetTQMode(), 0);
}

}  // namespace
