/*
 * Checks the command table against its own listing. Each name from all_commands must round-trip
 * through match_command to the same command, and the names must be 28 distinct ones. Near-miss
 * spellings must match nothing, name lengths must stay within 9..23 bytes while avoiding 10, 13
 * and 17, and exactly the listed commands must run as tasks.
 */
#include "commands/command_table.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

using vorn_lib::commands::all_commands;
using vorn_lib::commands::command_name;
using vorn_lib::commands::match_command;
using vorn_lib::commands::Runs;
using vorn_lib::commands::runs;

TEST(CommandTable, EveryNameOfTheTableMatchesItsOwnCommand)
{
    // Collected in a set, so a name repeated in the table would bring the count below 28.
    std::set<std::string> names;
    for (auto command : all_commands()) {
        auto name = command_name(command);
        names.insert(std::string(name));
        auto matched = match_command(name);
        ASSERT_TRUE(matched.has_value()) << name;
        EXPECT_EQ(*matched, command) << name;
    }
    EXPECT_EQ(names.size(), 28u);
}

TEST(CommandTable, NamesOutsideTheTableAreNotMatched)
{
    for (std::string name : { "Core_call", "core_call ", " core_call", "tray", "", "core_cal", "CORE_CALL",
                              "core_call\n", "take_pending_deep_linkss", "pick_filE",
                              "plugin:window|hide", "update_checks", "mcp_commanD" })
        EXPECT_FALSE(match_command(name).has_value()) << name;
    // The length is passed explicitly so the trailing NUL stays in the string; matching must
    // compare the whole length rather than stop at the NUL.
    EXPECT_FALSE(match_command(std::string("open_path\0", 10)).has_value());
}

TEST(CommandTable, NoCommandHasTenThirteenOrSeventeenBytes)
{
    for (auto command : all_commands()) {
        auto length = command_name(command).size();
        EXPECT_TRUE(length >= 9 && length <= 23);
        EXPECT_NE(length, 10u);
        EXPECT_NE(length, 13u);
        EXPECT_NE(length, 17u);
    }
}

TEST(CommandTable, CommandsThatWaitRunAsTasks)
{
    std::set<std::string> tasks;
    for (auto command : all_commands()) {
        if (runs(command) == Runs::Task)
            tasks.insert(std::string(command_name(command)));
    }
    // The sets are compared for equality, so the test fails both for a listed command that is not
    // a task and for a task that is not listed.
    std::set<std::string> expected { "core_call",      "confirm_dropped_paths", "pick_file",   "pick_folder",
                                     "save_text_file", "keyring_set",           "keyring_delete",
                                     "restore_backup", "popup_context_menu",    "update_check",
                                     "update_download", "update_install" };
    EXPECT_EQ(tasks, expected);
}
