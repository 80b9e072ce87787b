// --key with empty text refused by the command line parser.
#include "key_option.h"

namespace kxshm {

CLI::Option* AddKeyOption(CLI::App* sub, std::string* key) {
    CLI::Validator notEmpty(
        [](std::string& text) {
            return text.empty() ? std::string("--key is empty; give a key or leave --key out") : std::string();
        },
        "", "non-empty");
    return sub->add_option("--key", *key, "Management key (default: $KX_SHM1001_MEMORYID, else 800000)")
        ->check(notEmpty);
}

}  // namespace kxshm
