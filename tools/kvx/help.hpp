// Help with examples, shell completion and the manual page, all generated
// from the one description of the arguments.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace kvx::tool {

// Adds each subcommand's examples and the exit statuses to the help.
void AddExamplesAndStatuses(CLI::App& app);
// kvx help [SUBCOMMAND]
int PrintHelp(CLI::App& app, const std::optional<std::string>& topic);
// A completion script for bash, zsh or fish.
std::string Completion(CLI::App& app, const std::string& shell);
// The manual page in roff.
std::string ManPage(CLI::App& app);

}  // namespace kvx::tool
