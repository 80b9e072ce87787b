// The --key option of every subcommand that takes one. Given empty (--key ""), it is a usage error rather
// than "no key given": a script whose variable came out empty must not fall back to the default.
#ifndef KXSHM_KEY_OPTION_H
#define KXSHM_KEY_OPTION_H

#include <CLI/CLI.hpp>
#include <string>

namespace kxshm {

CLI::Option* AddKeyOption(CLI::App* sub, std::string* key);

}  // namespace kxshm

#endif  // KXSHM_KEY_OPTION_H
