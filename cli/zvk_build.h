// zvk's subcommands of a whole build: build and extract from a manifest,
// free, and the patches (diff, patch). Their work is the build library's.
#ifndef ZVKPACK_CLI_ZVK_BUILD_H
#define ZVKPACK_CLI_ZVK_BUILD_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zvkpack::zvk {

struct build_command_options {
    std::string manifest;
    std::optional<std::string> out;
    bool dry_run = false;
    std::optional<std::string> bps;
    std::optional<std::string> ips;

    std::string game;
    std::uint8_t free_byte = 0xFF;
    std::int64_t free_min = 256;

    std::string old_file;
    std::string new_file;
    std::string patch;
};

// Adds build, extract, free, diff and patch to app, read into o.
void add_build_subcommands(CLI::App& app, build_command_options& o);

// Runs the one of them named `subcommand`; nothing for another name.
std::optional<int> run_build_subcommand(const std::string& subcommand,
                                        const build_command_options& o);

} // namespace zvkpack::zvk

#endif
