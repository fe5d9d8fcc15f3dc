#pragma once

#include "commands_fixture.hpp"
#include "core/core_process.hpp"

namespace commands_test {

using vorn_lib::core::CoreProcess;

// A data directory plus a Core supervisor over a given Core program, started in SetUp.
class CoreTest : public DataDirTest {
protected:
    void start_core(const fs::path& program)
    {
        m_app = std::make_shared<FakeApp>();
        CoreProcess::Options options;
        options.executable = program;
        options.resource_dir = m_dir / "no-resources";
        m_core = std::make_shared<CoreProcess>(m_app, options);
        m_app->state().manage(m_core);
        std::lock_guard lock(m_core->op_lock());
        auto started = m_core->spawn();
        ASSERT_TRUE(started) << started.error();
    }

    void TearDown() override
    {
        if (m_core) {
            vorn_lib::core::stop_core_locked(*m_core);
            EXPECT_TRUE(eventually([] { return CoreProcess::running_reader_threads() == 0; }));
            // The supervisor holds the application that holds it.
            m_app->state().clear();
        }
        DataDirTest::TearDown();
    }

    std::shared_ptr<FakeApp> m_app;
    std::shared_ptr<CoreProcess> m_core;
};

} // namespace commands_test
