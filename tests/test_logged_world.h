// LoggedTestWorld: a TestWorld whose server log goes to a file of the test's
// from the end of SetUp to the end of TearDown (so the save and quit of the
// tear-down writes there too); Log() reads what it holds so far.
#pragma once

#include <optional>
#include <string>

#include "test_world_support.h"

class LoggedTestWorld : public TestWorld {
  protected:
    void SetUp() override {
        TestWorld::SetUp();
        if ( HasFatalFailure() ) {
            return;
        }
        log_.emplace();
    }

    void TearDown() override {
        TestWorld::TearDown();
        log_.reset();
    }

    std::string Log() { return log_->Text(); }

  private:
    std::optional<ServerLogFile> log_;
};
