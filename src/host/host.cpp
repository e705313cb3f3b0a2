/*
 * Keeps the factory that Create() uses and builds the text of host errors. A thread registers its
 * factory before it creates any object, since the pointer is separate for each thread and starts
 * out null.
 */
#include "host/host.hpp"

#include <cstdio>

namespace kvx::host {

namespace {
std::string Narrow(const std::u16string& text) {
    std::string out;
    // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// Not owned: a factory must stay alive while it is registered.
thread_local HostClassFactory* tCurrentFactory = nullptr;
}  // namespace

HostError::HostError(std::int32_t code, std::u16string source, std::u16string description)
    : code_(code), source_(std::move(source)), description_(std::move(description)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code_));
    what_ = std::string("host error ") + hex + " (" + Narrow(source_) + "): " + Narrow(description_);
}

HostClassFactory* RegisterHostFactory(HostClassFactory* factory) {
    HostClassFactory* previous = tCurrentFactory;
    tCurrentFactory = factory;
    return previous;
}

HostClassFactory* CurrentHostFactory() { return tCurrentFactory; }

}  // namespace kvx::host
