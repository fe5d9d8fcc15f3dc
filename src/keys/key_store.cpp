/*
 * Reads and rewrites the secret store file. load_secrets reads the whole file, requires UTF-8,
 * then parses it; save_secrets writes a uniquely named temporary file and renames it over the
 * target. keystore_set and keystore_delete run load, change and save under key_store_mutex, so
 * concurrent changes cannot lose each other's update. key_store_path fails until set_key_directory
 * has stored the directory in its once-set cell.
 */
#include "keys/key_store.hpp"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/utf8.hpp"
#include "util/unique_fd.hpp"
#include "keys/secret_cipher.hpp"
#include "util/io_error.hpp"

namespace vorn_lib::keys {
namespace {

using vorn::UniqueFd;

// Only the first set_key_directory runs the once body; until then path is empty.
struct KeyDirectory {
    std::once_flag once;
    std::optional<std::filesystem::path> path;
};

KeyDirectory& key_directory()
{
    static KeyDirectory cell;
    return cell;
}

// Together with the process id, this gives each save its own temporary name; with O_EXCL, a name
// that already exists fails the save instead of being overwritten.
std::atomic<uint64_t> g_temporary_counter { 1 };

// A missing file is no error: missing is set and the text is empty, which load_secrets turns into
// an empty map. Other open or read errors, and bytes that are not UTF-8, are errors; interrupted
// reads are retried.
vorn::Result<std::string> read_file(const std::filesystem::path& path, bool& missing)
{
    missing = false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return vorn::make_error(vorn::os_error_text(errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return vorn::make_error(vorn::os_error_text(errno));
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    if (!vorn::is_valid_utf8(text))
        return vorn::make_error("stream did not contain valid UTF-8");
    return text;
}

// Loops because write may take fewer bytes than asked; on failure errno is left for the caller to
// report.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

int fsync_retrying(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Steps 4 to 9 of a save; the error is the I/O error's text.
vorn::Result<void> write_temporary_and_rename(
    const std::filesystem::path& temporary, const std::filesystem::path& target, std::string_view bytes)
{
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return vorn::make_error(vorn::os_error_text(errno));
    // Closes the descriptor before unlinking the temporary, and reports the error number taken at
    // the failing call, so cleanup cannot replace it.
    auto fail = [&](int error_number) {
        fd.reset();
        ::unlink(temporary.c_str());
        return vorn::make_error(vorn::os_error_text(error_number));
    };
    if (!write_all(fd.get(), bytes))
        return fail(errno);
    if (fsync_retrying(fd.get()) != 0)
        return fail(errno);
    ::fchmod(fd.get(), 0600);
    // close is checked because a deferred write error can surface there; release hands the
    // descriptor over so UniqueFd does not close it a second time.
    if (::close(fd.release()) != 0) {
        int error_number = errno;
        ::unlink(temporary.c_str());
        return vorn::make_error(vorn::os_error_text(error_number));
    }
    // The temporary lies in the target's directory, so the rename replaces the old file in one
    // step.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error_number = errno;
        ::unlink(temporary.c_str());
        return vorn::make_error(vorn::os_error_text(error_number));
    }
    // Make the rename itself durable; the new file is in place already, so a failure here is not
    // reported as a failed save.
    UniqueFd directory(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        fsync_retrying(directory.get());
    return {};
}

} // namespace

bool set_key_directory(std::filesystem::path directory)
{
    bool set = false;
    auto& cell = key_directory();
    std::call_once(cell.once, [&] {
        cell.path = std::move(directory);
        // set changes only inside the once body, so every later call returns false and its
        // directory is dropped.
        set = true;
    });
    return set;
}

vorn::Result<std::filesystem::path> key_store_path()
{
    auto& cell = key_directory();
    // Set once before any reader runs; read without the lock.
    if (!cell.path)
        return vorn::make_error(std::string(kStoreNotInitialised));
    // Example: directory /d gives /d/secrets.json.
    return *cell.path / "secrets.json";
}

std::mutex& key_store_mutex()
{
    static std::mutex mutex;
    return mutex;
}

vorn::Result<SecretMap> load_secrets(const std::filesystem::path& path)
{
    bool missing = false;
    auto text = read_file(path, missing);
    if (!text)
        return vorn::make_error("读取密钥文件失败：" + text.error());
    if (missing)
        return SecretMap {};
    auto secrets = parse_secrets(*text);
    if (!secrets)
        return vorn::make_error("密钥文件已损坏：" + secrets.error());
    return secrets;
}

vorn::Result<void> save_secrets(const std::filesystem::path& path, const SecretMap& secrets)
{
    // An empty parent (a bare file name) means the current directory: nothing is created, and the
    // temporary goes there as well.
    auto directory = path.parent_path();
    if (!directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error)
            return vorn::make_error(vorn::os_error_text(error.value()));
    }
    std::string bytes = serialize_secrets(secrets);
    uint64_t n = g_temporary_counter.fetch_add(1);
    // Example: pid 4242 and n 7 give secrets.4242.7.tmp.
    auto temporary = directory / fmt::format("secrets.{}.{}.tmp", ::getpid(), n);
    return write_temporary_and_rename(temporary, path, bytes);
}

bool is_sealed(std::string_view value)
{
    // Example: "ks1:abc" is sealed; a value shorter than the prefix never is.
    return value.size() >= kSealedPrefix.size() && value.substr(0, kSealedPrefix.size()) == kSealedPrefix;
}

vorn::Result<std::string> seal_secret(const std::string& secret)
{
    auto cipher = secret_cipher();
    // Without a cipher, the secret is returned unchanged and stored plain.
    if (!cipher)
        return secret;
    auto sealed = VORN_TRY(cipher->seal(secret));
    return std::string(kSealedPrefix) + sealed;
}

vorn::Result<void> keystore_set(const std::string& ref, const std::string& secret)
{
    // Runs before the key-store lock is taken, so the slot lock and any D-Bus wait never happen
    // while that lock is held.
    prepare_secret_cipher();
    std::lock_guard lock(key_store_mutex());
    auto path = VORN_TRY(key_store_path());
    auto secrets = VORN_TRY(load_secrets(path));
    auto value = VORN_TRY(seal_secret(secret));
    // Inserts the ref or overwrites its earlier value.
    secrets[ref] = std::move(value);
    return save_secrets(path, secrets);
}

vorn::Result<void> keystore_delete(const std::string& ref)
{
    std::lock_guard lock(key_store_mutex());
    auto path = VORN_TRY(key_store_path());
    auto secrets = VORN_TRY(load_secrets(path));
    secrets.erase(ref);
    return save_secrets(path, secrets);
}

} // namespace vorn_lib::keys
