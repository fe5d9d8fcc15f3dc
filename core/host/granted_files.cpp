/*
 * Keeps each registered path text with the identity of the file it named at registration, in a map
 * under a mutex. open first opens the path, then compares the descriptor's identity with the
 * recorded one, so a name re-pointed after registration is refused.
 */
#include "host/granted_files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include "util/io_error.hpp"

namespace vorn_core {

void GrantedFiles::register_paths(const std::vector<std::string>& paths)
{
    // Identities are read before the lock is taken, so file system calls never hold it.
    std::vector<std::pair<std::string, std::optional<vorn::FileIdentity>>> bound;
    bound.reserve(paths.size());
    for (const auto& path : paths)
        bound.emplace_back(path, vorn::identity_of_path(path));
    std::lock_guard guard(m_lock);
    for (auto& [path, identity] : bound)
        m_files.insert_or_assign(std::move(path), identity);
}

std::optional<std::optional<vorn::FileIdentity>> GrantedFiles::bound_to(const std::string& path) const
{
    std::lock_guard guard(m_lock);
    auto found = m_files.find(path);
    if (found == m_files.end())
        return std::nullopt;
    // No outer value means never registered; an empty inner value means the text named no file
    // when it was registered.
    return found->second;
}

CoreResult<vorn::UniqueFd> GrantedFiles::open(const std::string& path) const
{
    auto granted = bound_to(path);
    if (!granted)
        return permission_denied(k_file_not_granted);
    // Not blocking: a pipe put in the file's place must not hold the open forever.
    vorn::UniqueFd file(path.find('\0') == std::string::npos
            ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
            : (errno = ENOENT, -1));
    if (!file.valid()) {
        int error_number = errno;
        if (error_number == ENOENT || error_number == ENOTDIR)
            return not_found(k_file_gone);
        return invalid_source("文件打不开：" + vorn::os_error_text(error_number));
    }
    auto opened = vorn::identity_of_descriptor(file.get());
    // Checking the opened descriptor, not the path, leaves no gap between check and read; a text
    // that named no file at registration never matches.
    if (!opened || !*granted || *opened != **granted)
        return permission_denied(k_file_replaced);
    struct stat info { };
    // fstat also reads the descriptor, so a pipe or directory now at the path is refused.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return invalid_source("文件打不开：这不是一个普通文件");
    return file;
}

} // namespace vorn_core
