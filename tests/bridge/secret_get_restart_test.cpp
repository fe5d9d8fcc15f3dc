// secret.get answered while the Core restarts again and again: each answer reaches the Core process
// that asked, or nobody. The sealing key is set up front, so nothing reaches the Secret Service and
// ThreadSanitizer can run this.
#include "bridge_fixture.hpp"
#include "keys/key_store.hpp"
#include "keys/secret_cipher.hpp"

namespace bridge_test {
namespace {

constexpr int k_generations = 5;
constexpr int k_requests = 20;

class SecretGetDuringRestarts : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        vorn_lib::keys::SodiumSecretCipher::Key key {};
        key.fill(7);
        ASSERT_TRUE(vorn_lib::keys::fill_secret_cipher(std::make_shared<vorn_lib::keys::SodiumSecretCipher>(key)));
        // The key directory is set once per process; each test runs in a process of its own.
        vorn_lib::keys::set_key_directory(m_dir / "keys");
        write_text(m_dir / "keys" / "secrets.json", R"({"k":"v"})");
    }

    // The next start asks k_requests times under ids of its own and records what it reads to a file of
    // its own.
    fs::path prepare_generation(int generation)
    {
        std::string text;
        for (int n = 0; n < k_requests; ++n)
            text += "out {\"id\":\"g" + std::to_string(generation) + "-" + std::to_string(n)
                + "\",\"method\":\"secret.get\",\"params\":{\"ref\":\"k\"}}\n";
        script(text + "wait-eof\n");
        auto record = m_dir / ("record-" + std::to_string(generation) + ".txt");
        ::setenv("VORN_STANDIN_RECORD", record.c_str(), 1);
        return record;
    }

    static std::vector<json> answers_in(const fs::path& record)
    {
        std::vector<json> answers;
        std::istringstream in(read_text(record));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("in: ", 0) == 0)
                answers.push_back(json::parse(line.substr(4), nullptr, false));
        }
        return answers;
    }
};

TEST_F(SecretGetDuringRestarts, EveryAnswerGoesToTheProcessThatAsked)
{
    std::vector<fs::path> records;
    records.push_back(prepare_generation(1));
    ASSERT_TRUE(start());
    for (int generation = 2; generation <= k_generations; ++generation) {
        // Restart as soon as the first answers arrive, while the rest are still being worked on.
        ASSERT_TRUE(eventually([&] { return !answers_in(records.back()).empty(); }, 100s));
        records.push_back(prepare_generation(generation));
        ASSERT_TRUE(vorn_lib::core::restart_core_locked(*m_core));
    }
    ASSERT_TRUE(eventually([&] { return answers_in(records.back()).size() == size_t(k_requests); }, 100s));
    vorn_lib::core::stop_core_locked(*m_core);

    for (int generation = 1; generation <= k_generations; ++generation) {
        SCOPED_TRACE(generation);
        std::string prefix = "g" + std::to_string(generation) + "-";
        for (const auto& answer : answers_in(records[generation - 1])) {
            ASSERT_TRUE(answer.is_object());
            EXPECT_EQ(answer["id"].get<std::string>().rfind(prefix, 0), 0u) << answer.dump();
            EXPECT_EQ(answer["result"]["secret"], "v");
        }
    }
    EXPECT_EQ(vorn_lib::keys::load_secrets(m_dir / "keys" / "secrets.json").value()["k"].rfind("ks1:", 0), 0u)
        << "the plain value was sealed on the first read";
}

} // namespace
} // namespace bridge_test
