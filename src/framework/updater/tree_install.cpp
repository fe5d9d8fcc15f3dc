#include "framework/updater/tree_install.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/log.hpp"
#include "framework/updater/install_failure.hpp"
#include "framework/updater/install_journal.hpp"
#include "util/io_error.hpp"
#include "util/unique_fd.hpp"

namespace framework::updater {
namespace {

    namespace fs = std::filesystem;
    using vorn::UniqueFd;
    using NewEntry = InstallJournal::NewEntry;

    constexpr std::string_view staging_prefix = ".vorn-update-";

    std::vector<std::string> entries_of(const TreeLayout& layout)
    {
        std::vector<std::string> entries = layout.directories;
        entries.insert(entries.end(), layout.optional_directories.begin(), layout.optional_directories.end());
        // The executables go last: until they are exchanged the old ones still start.
        entries.insert(entries.end(), layout.executables.begin(), layout.executables.end());
        return entries;
    }

    bool is_directory_no_follow(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    bool exists_no_follow(const fs::path& path)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0;
    }

    vorn::Result<void> check_layout(const fs::path& root, const TreeLayout& layout)
    {
        for (const auto& name : layout.executables) {
            struct stat info { };
            auto path = root / name;
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
                return vorn::make_error("更新包缺少可执行文件：" + name);
        }
        for (const auto& name : layout.directories)
            if (!is_directory_no_follow(root / name))
                return vorn::make_error("更新包缺少目录：" + name);
        for (const auto& name : layout.optional_directories)
            if (exists_no_follow(root / name) && !is_directory_no_follow(root / name))
                return vorn::make_error("更新包缺少目录：" + name);
        return {};
    }

    // The package may hold the layout's entries and the folders leading to them, nothing else: the
    // install would have nowhere to put anything more without touching what is not the application's.
    vorn::Result<void> check_package_scope(
        const fs::path& staged, const fs::path& folder, const std::vector<std::string>& entries)
    {
        std::error_code error;
        fs::directory_iterator it(staged / folder, error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            auto relative = (folder / it->path().filename()).lexically_normal();
            auto text = relative.generic_string();
            bool is_entry = false;
            bool leads_to_entry = false;
            for (const auto& entry : entries) {
                is_entry = is_entry || entry == text;
                leads_to_entry = leads_to_entry || entry.starts_with(text + "/");
            }
            if (is_entry)
                continue;
            if (!leads_to_entry || !is_directory_no_follow(it->path()))
                return vorn::make_error("更新包里有安装范围以外的内容：" + text);
            VORN_TRY_VOID(check_package_scope(staged, relative, entries));
        }
        if (error)
            return vorn::make_error("读取解包目录失败：" + vorn::os_error_text(error.value()));
        return {};
    }

    void sync_directory(const fs::path& directory)
    {
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid())
            ::fsync(fd.get());
    }

    bool same_file(const fs::path& path, dev_t device, ino_t inode)
    {
        struct stat info { };
        return ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
    }

    bool is_new(const fs::path& path, const NewEntry& entry) { return same_file(path, entry.device, entry.inode); }

    bool all_digits(std::string_view text)
    {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    }

    fs::path staging_of(const fs::path& root, const std::string& suffix)
    {
        return root / (std::string(staging_prefix) + suffix);
    }

    // Where the old entry goes when it cannot be exchanged: beside it, hidden, named by the installer.
    fs::path aside_of(const fs::path& installed, const std::string& suffix)
    {
        return installed.parent_path() / ("." + installed.filename().string() + ".old-" + suffix);
    }

    bool renamed(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

    bool exchanged(const fs::path& first, const fs::path& second)
    {
        return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
    }

    void remove_tree(const fs::path& path)
    {
        std::error_code error;
        fs::remove_all(path, error);
    }

    // One install into one prefix, step by step, with the journal written before each step. The same
    // steps finish or undo an install of an earlier process from its journal.
    class Installer {
    public:
        Installer(fs::path root, InstallJournal journal, const InstallHooks& hooks)
            : m_root(std::move(root))
            , m_staged(staging_of(m_root, journal.suffix))
            , m_journal(std::move(journal))
            , m_hooks(hooks)
            , m_log(logger("framework::updater"))
        {
        }

        InstallJournal& journal() { return m_journal; }
        const fs::path& staged() const { return m_staged; }

        void reached(const std::string& point) const
        {
            if (m_hooks.reached)
                m_hooks.reached(point);
        }

        vorn::Result<void> save(InstallJournal::Phase phase, std::string step)
        {
            m_journal.phase = phase;
            m_journal.step = std::move(step);
            return write_journal(m_root, m_journal);
        }

        // Puts every new entry in place; entries already there are passed over.
        vorn::Result<void> place_all(const InstallStepHook& before_step)
        {
            for (const auto& entry : m_journal.entries) {
                if (before_step)
                    VORN_TRY_VOID(before_step(entry.name));
                VORN_TRY_VOID(save(InstallJournal::Phase::Placing, entry.name));
                reached(entry.name);
                VORN_TRY_VOID(place(entry));
                reached(entry.name + ":placed");
            }
            if (before_step)
                VORN_TRY_VOID(before_step("commit"));
            reached("commit");
            return {};
        }

        // The new version is whole under the prefix: what is left of the old one goes.
        void commit()
        {
            for (const auto& entry : m_journal.entries)
                sync_directory((m_root / entry.name).parent_path());
            if (!save(InstallJournal::Phase::Committed, "cleanup"))
                m_log->warn("安装记录没能写下，清理照常进行");
            reached("committed");
            for (const auto& entry : m_journal.entries)
                remove_tree(aside_of(m_root / entry.name, m_journal.suffix));
            reached("cleanup");
            remove_tree(m_staged);
            remove_journal(m_root);
        }

        // Puts every old entry back. True when all are back; otherwise the staging folder and the journal
        // stay, so the next start tries again.
        bool roll_back()
        {
            if (!save(InstallJournal::Phase::RollingBack, "rollback"))
                m_log->warn("安装记录没能写下，照常放回旧版本");
            bool restored = true;
            for (auto it = m_journal.entries.rbegin(); it != m_journal.entries.rend(); ++it)
                if (!put_back(*it)) {
                    restored = false;
                    m_log->error("没能放回旧版本的 {}：{}", it->name, vorn::os_error_text(errno));
                }
            if (!restored) {
                m_log->error("旧版本的其余部分留在 {}", m_staged.string());
                return false;
            }
            for (auto it = m_journal.created.rbegin(); it != m_journal.created.rend(); ++it)
                ::rmdir((m_root / *it).c_str());
            for (const auto& entry : m_journal.entries)
                remove_tree(aside_of(m_root / entry.name, m_journal.suffix));
            remove_tree(m_staged);
            remove_journal(m_root);
            return true;
        }

    private:
        vorn::Error failed(const fs::path& installed, int error)
        {
            return install_write_failure(
                error, "替换 " + installed.filename().string() + " 失败：" + vorn::os_error_text(error));
        }

        // Creates the missing folders above `path`, each recorded before it is made.
        vorn::Result<void> create_parents(const fs::path& path)
        {
            std::vector<fs::path> missing;
            for (auto parent = path.parent_path(); !exists_no_follow(parent); parent = parent.parent_path())
                missing.push_back(parent);
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                m_journal.created.push_back(it->lexically_relative(m_root).string());
                VORN_TRY_VOID(save(m_journal.phase, m_journal.step));
                if (::mkdir(it->c_str(), 0755) != 0) {
                    int error = errno;
                    return install_write_failure(
                        error, "创建目录失败：" + it->string() + "：" + vorn::os_error_text(error));
                }
            }
            return {};
        }

        vorn::Result<void> place(const NewEntry& entry)
        {
            auto installed = m_root / entry.name;
            auto staged = m_staged / entry.name;
            if (is_new(installed, entry))
                return {};
            if (!is_new(staged, entry))
                return vorn::make_error("更新包解开的 " + entry.name + " 不见了，无法继续安装");
            VORN_TRY_VOID(create_parents(installed));
            // Nothing there: an entry the old version did not have, or one an earlier try moved aside.
            if (!exists_no_follow(installed))
                return renamed(staged, installed) ? vorn::Result<void>() : failed(installed, errno);
            if (!m_hooks.without_exchange) {
                if (exchanged(staged, installed))
                    return {};
                if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
                    return failed(installed, errno);
            }
            return place_without_exchange(installed, staged, entry);
        }

        // A file system that cannot exchange names. A file is replaced in one rename, so its name never
        // goes missing; a hard link keeps the old one for a rollback. A folder is moved aside and the new
        // one moved in; between the two the journal knows where both are.
        vorn::Result<void> place_without_exchange(const fs::path& installed, const fs::path& staged, const NewEntry& entry)
        {
            auto aside = aside_of(installed, m_journal.suffix);
            struct stat old { };
            ::lstat(installed.c_str(), &old);
            if (exists_no_follow(aside)) {
                // A link made by a try that stopped before its rename; anything else there is not ours to drop.
                if (!same_file(aside, old.st_dev, old.st_ino))
                    return failed(installed, EEXIST);
                ::unlink(aside.c_str());
            }
            if (!S_ISDIR(old.st_mode) && ::link(installed.c_str(), aside.c_str()) == 0) {
                reached(entry.name + ":aside");
                return renamed(staged, installed) ? vorn::Result<void>() : failed(installed, errno);
            }
            if (!renamed(installed, aside))
                return failed(installed, errno);
            reached(entry.name + ":aside");
            if (!renamed(staged, installed)) {
                int error = errno;
                renamed(aside, installed);
                return failed(installed, error);
            }
            return {};
        }

        bool put_back(const NewEntry& entry)
        {
            auto installed = m_root / entry.name;
            auto staged = m_staged / entry.name;
            auto aside = aside_of(installed, m_journal.suffix);
            bool old_aside = exists_no_follow(aside);
            bool old_staged = exists_no_follow(staged) && !is_new(staged, entry);
            if (!is_new(installed, entry)) {
                // The old entry never left (an aside is then a link to it), or left and is brought back.
                if (exists_no_follow(installed))
                    return true;
                if (old_aside)
                    return renamed(aside, installed);
                return !old_staged || renamed(staged, installed);
            }
            if (old_staged)
                return exchanged(staged, installed);
            if (old_aside && !is_directory_no_follow(aside))
                return renamed(aside, installed);
            // The new entry goes back where it came from, and is removed with the staging folder.
            if (!renamed(installed, staged))
                return false;
            return !old_aside || renamed(aside, installed);
        }

        fs::path m_root;
        fs::path m_staged;
        InstallJournal m_journal;
        const InstallHooks& m_hooks;
        std::shared_ptr<spdlog::logger> m_log;
    };

    // Leftovers of installs that kept no journal, or whose journal is gone: staging folders go; an entry
    // moved aside comes back when its place is empty, and goes otherwise. Called with the lock held, so
    // none of them belongs to an install still running.
    bool sweep_leftovers(const fs::path& root, const TreeLayout& layout)
    {
        bool swept = false;
        std::error_code error;
        for (const auto& name : entries_of(layout)) {
            auto installed = root / name;
            auto prefix = "." + installed.filename().string() + ".old-";
            std::vector<fs::path> found;
            for (fs::directory_iterator it(installed.parent_path(), error); !error && it != fs::directory_iterator();
                 it.increment(error)) {
                auto file = it->path().filename().string();
                if (file.starts_with(prefix) && all_digits(std::string_view(file).substr(prefix.size())))
                    found.push_back(it->path());
            }
            error.clear();
            for (const auto& aside : found) {
                if (!exists_no_follow(installed) && renamed(aside, installed))
                    logger("framework::updater")->warn("放回了上次更新移开的 {}", name);
                else
                    remove_tree(aside);
                swept = true;
            }
        }
        for (fs::directory_iterator it(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            auto file = it->path().filename().string();
            if (file.starts_with(staging_prefix) && all_digits(std::string_view(file).substr(staging_prefix.size()))
                && is_directory_no_follow(it->path())) {
                remove_tree(it->path());
                swept = true;
            }
        }
        return swept;
    }

    // Finishes an install that has all its new entries unpacked, undoes one that stopped rolling back or
    // cannot be finished, and drops one that had not got that far.
    bool recover(const fs::path& root, const TreeLayout& layout, const InstallHooks& hooks)
    {
        auto log = logger("framework::updater");
        auto journal = read_journal(root);
        bool acted = journal.has_value();
        if (!journal) {
            if (exists_no_follow(journal_path(root))) {
                log->warn("安装记录读不懂，按没有记录清理");
                remove_journal(root);
                acted = true;
            }
        } else {
            log->warn("上次更新没有完成（{}），现在接着处理", journal->step);
            Installer installer(root, std::move(*journal), hooks);
            switch (installer.journal().phase) {
            case InstallJournal::Phase::Unpacking:
                remove_tree(installer.staged());
                remove_journal(root);
                break;
            case InstallJournal::Phase::Placing:
                if (auto placed = installer.place_all({}); placed) {
                    installer.commit();
                    log->warn("上次的更新已装完");
                } else {
                    log->warn("上次的更新装不完（{}），放回旧版本", placed.error());
                    installer.roll_back();
                }
                break;
            case InstallJournal::Phase::RollingBack:
                installer.roll_back();
                break;
            case InstallJournal::Phase::Committed:
                installer.commit();
                break;
            }
        }
        return sweep_leftovers(root, layout) || acted;
    }

    fs::path normal_root(const fs::path& install_root)
    {
        fs::path root = install_root.lexically_normal();
        if (root.filename().empty())
            root = root.parent_path();
        return root;
    }

} // namespace

vorn::Result<void> install_tree(
    const fs::path& install_root, std::string_view package, const TreeLayout& layout, const InstallHooks& hooks)
{
    auto root = normal_root(install_root);
    std::error_code error;
    if (!fs::is_directory(root, error))
        return vorn::make_error("安装目录不存在：" + root.string());
    auto lock = InstallLock::take(root);
    if (!lock)
        return vorn::make_error(lock.error().second);
    recover(root, layout, hooks);

    InstallJournal journal;
    journal.suffix = std::to_string(::getpid());
    Installer installer(root, std::move(journal), hooks);
    // Unpacked inside the prefix, so every entry can be renamed into place on the same file system.
    auto staged = installer.staged();
    remove_tree(staged);
    VORN_TRY_VOID(installer.save(InstallJournal::Phase::Unpacking, "unpack"));
    installer.reached("unpacking");
    auto unpacked = [&]() -> vorn::Result<void> {
        VORN_TRY_VOID(unpack_tar_gz(package, staged));
        VORN_TRY_VOID(check_layout(staged, layout));
        auto entries = entries_of(layout);
        VORN_TRY_VOID(check_package_scope(staged, {}, entries));
        // The new entries must be on disk before their names are.
        UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid())
            ::syncfs(fd.get());
        for (const auto& name : entries) {
            struct stat info { };
            if (::lstat((staged / name).c_str(), &info) == 0)
                installer.journal().entries.push_back({ name, info.st_dev, info.st_ino });
        }
        return {};
    }();
    if (!unpacked) {
        remove_tree(staged);
        remove_journal(root);
        return unpacked;
    }
    installer.reached("unpacked");

    if (auto placed = installer.place_all(hooks.before_step); !placed) {
        installer.roll_back();
        return placed;
    }
    installer.commit();
    return {};
}

RepairOutcome repair_install(const fs::path& install_root, const TreeLayout& layout, const InstallHooks& hooks)
{
    auto root = normal_root(install_root);
    std::error_code error;
    if (!fs::is_directory(root, error))
        return RepairOutcome::NothingToDo;
    // Nothing of ours in the prefix: no lock file is made, so a start leaves the prefix as it was. A lock
    // file alone is what a holder killed before its first journal leaves.
    bool ours = exists_no_follow(journal_path(root)) || exists_no_follow(lock_path(root));
    for (fs::directory_iterator it(root, error); !ours && !error && it != fs::directory_iterator(); it.increment(error))
        ours = it->path().filename().string().starts_with(staging_prefix);
    for (const auto& name : entries_of(layout)) {
        auto installed = root / name;
        auto prefix = "." + installed.filename().string() + ".old-";
        error.clear();
        for (fs::directory_iterator it(installed.parent_path(), error);
             !ours && !error && it != fs::directory_iterator(); it.increment(error))
            ours = it->path().filename().string().starts_with(prefix);
    }
    if (!ours)
        return RepairOutcome::NothingToDo;
    auto lock = InstallLock::take(root);
    if (!lock)
        return RepairOutcome::Busy;
    return recover(root, layout, hooks) ? RepairOutcome::Repaired : RepairOutcome::NothingToDo;
}

} // namespace framework::updater
