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

TEST_F(HostServices, RootFallsBackToTheBuildTreeWhichHoldsTheSchemas) {
    ::unsetenv("KIVSTORE_ROOT");
    EXPECT_EQ(svTessaronRoot(), KIV_SOURCE_ROOT);
    ::setenv("KIVSTORE_ROOT", "", 1);
    EXPECT_EQ(svTessaronRoot(), KIV_SOURCE_ROOT);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(svTessaronRoot()) / "toolbox/shared/kivstore/schema"));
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
