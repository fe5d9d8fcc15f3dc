/*
 * Helpers shared by the updater tests: small file and process utilities, a temporary directory
 * that removes itself, a minisign key pair driven through the command-line tool, builders for a
 * fake installed tree and its .tar.gz package, and a fake application handle. Tests usually create
 * a TempDir, put keys and trees under it, sign packages with SigningKey, and pass FakeApp to the
 * update commands. They then read back its recorded events and restart count. Each helper runs
 * tools through run and std::system, so minisign and tar must be found on the PATH.
 */
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/app_handle.hpp"

namespace update_test {

namespace fs = std::filesystem;
using vorn::json;

inline std::string read_file(const fs::path& path)
{
    // Reads the whole file in binary mode; a file that cannot be opened yields an empty string
    // rather than an error.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644))
{
    // Parent directories are created first so callers can write deep paths such as
    // share/vorn/dict.db into an empty root.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the mode is changed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The mode is set explicitly so it does not depend on the process umask; executables pass
    // 0755.
    fs::permissions(path, mode);
}

inline std::string base64(const std::string& bytes)
{
    // sodium_base64_encoded_len counts the terminating NUL, so the buffer is one byte longer than
    // the encoded text.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, leaving only the base64 characters.
    out.resize(out.size() - 1);
    return out;
}

inline int run(const std::string& command)
{
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code; a child ended by a signal reports -1,
    // which no exit code from 0 to 255 can be.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep a path containing spaces as one shell word.
inline std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A directory of its own under the temporary directory, removed at the end.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is held in a
        // mutable string.
        std::string pattern = (fs::temp_directory_path() / "vorn-update-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code error;
        // The error_code overloads keep the destructor from throwing. Owner permissions are added
        // back on the top directory so that its entries can be removed even if a test narrowed its
        // mode.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(m_path, error);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A minisign key pair made with the minisign tool, without a password.
class SigningKey {
public:
    explicit SigningKey(const fs::path& directory)
        : m_directory(directory)
    {
        fs::create_directories(directory);
        // -G makes a key pair, -W skips the password and -f overwrites existing files. Output is
        // discarded, so a failure shows up only as a missing or empty key file.
        run("minisign -G -W -f -p " + shell_quoted(directory / "key.pub") + " -s " + shell_quoted(directory / "key.sec")
            + " >/dev/null 2>&1");
        // The whole public key file is encoded, comment line included, the same form the updater's
        // configuration holds.
        m_public = base64(read_file(directory / "key.pub"));
    }

    // The base64 of the public key file, as the updater is configured.
    const std::string& public_key() const { return m_public; }

    enum class Format { Prehashed, Legacy };

    // The base64 of the signature file of `file`, as the manifest carries it. Release packaging signs
    // "vorn <version>" as the trusted comment.
    std::string sign(const fs::path& file, Format format = Format::Prehashed,
        const std::string& trusted_comment = "vorn 0.3.0") const
    {
        // Every call overwrites the same last.sig in this key's directory, so a caller that reads
        // the file must do so before signing again.
        auto signature = m_directory / "last.sig";
        // -l asks for a legacy signature instead of the prehashed default; -x names the output
        // file and -t sets the trusted comment, which is signed along with the data.
        run(std::string("minisign -S ") + (format == Format::Legacy ? "-l " : "") + "-s "
            + shell_quoted(m_directory / "key.sec") + " -m " + shell_quoted(file) + " -x " + shell_quoted(signature)
            + " -t '" + trusted_comment + "' >/dev/null 2>&1");
        return base64(read_file(signature));
    }

private:
    fs::path m_directory;
    std::string m_public;
};

// An installed tree: bin/vorn (a script that records its version and arguments), bin/vorn-core and
// share/vorn/dict.db.
inline void make_tree(const fs::path& root, const std::string& version)
{
    // The script writes its version and arguments to the file named by VORN_TEST_RESTART_RECORD,
    // or to /dev/null when that is unset, then prints the version, so a test can tell which tree
    // ran and with what.
    write_file(root / "bin" / "vorn",
        "#!/bin/sh\necho \"" + version + " $*\" > \"${VORN_TEST_RESTART_RECORD:-/dev/null}\"\necho " + version + "\n",
        fs::perms(0755));
    write_file(root / "bin" / "vorn-core", "#!/bin/sh\nexit 0\n", fs::perms(0755));
    // The dictionary text carries the version, which is how tests read back which tree is
    // installed.
    write_file(root / "share" / "vorn" / "dict.db", "dictionary " + version);
}

// A package (.tar.gz of the tree's contents) of the given version; returns its path.
inline fs::path make_package(const fs::path& work, const std::string& version)
{
    // The source tree is named after the version, so a second call with the same version rewrites
    // the same directory.
    auto tree = work / ("tree-" + version);
    make_tree(tree, version);
    auto package = work / ("Vorn-" + version + ".tar.gz");
    // Only bin and share are packed, relative to the tree, so the archive holds bin/... and
    // share/... entries.
    run("tar -czf " + shell_quoted(package) + " -C " + shell_quoted(tree) + " bin share");
    return package;
}

// The application as the update commands see it: records events and restarts; no windows.
class FakeApp final : public framework::AppHandle {
public:
    // 0.2.3 is the running version the update tests compare offered versions against.
    FakeApp()
        : m_info { "Vorn", "0.2.3", "app.vorn" }
    {
    }

    const framework::AppInfo& info() const override { return m_info; }
    framework::StateRegistry& state() override { return m_state; }

    // Events are appended under the mutex so emits and reads from different threads do not race.
    void emit(std::string_view event, const json& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), payload);
    }
    // The target is ignored, so targeted events land in the same log as broadcasts.
    void emit_to(std::string_view, std::string_view event, const json& payload) override { emit(event, payload); }
    uint64_t listen(std::string, framework::EventListener) override { return 0; }
    void unlisten(uint64_t) override { }
    std::shared_ptr<framework::Window> get_window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<framework::Window>> windows() override { return {}; }
    vorn::Result<std::shared_ptr<framework::Window>> create_window(const WindowOptions&) override
    {
        return vorn::make_error("no windows in tests");
    }
    void on_menu_event(framework::MenuEventHandler) override { }
    bool has_menu(uint32_t) override { return false; }
    vorn::Result<void> popup_menu(uint32_t, const std::string&, std::optional<framework::LogicalPosition>) override
    {
        return vorn::make_error("no menus in tests");
    }
    void* build_native_menu(const std::vector<framework::MenuItemSpec>&) override { return nullptr; }
    void exit(int) override { }
    // Restart only counts and runs the hook, which lets a test react without the process ending.
    void restart() override
    {
        ++m_restarts;
        if (m_on_restart)
            m_on_restart();
    }

    // Returns the payloads of every recorded event with that name, in the order they were emitted.
    std::vector<json> events(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        std::vector<json> out;
        for (const auto& [event, payload] : m_events)
            if (event == name)
                out.push_back(payload);
        return out;
    }
    void clear_events()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    int restarts() const { return m_restarts; }
    void on_restart(std::function<void()> hook) { m_on_restart = std::move(hook); }

private:
    framework::AppInfo m_info;
    framework::StateRegistry m_state;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, json>> m_events;
    // Atomic, so restart and restarts can run on different threads without taking the mutex.
    std::atomic<int> m_restarts { 0 };
    std::function<void()> m_on_restart;
};

} // namespace update_test
