// The library as a client loads it: opened by its file name, its exports
// found by name, closed again, which runs its unload. dlopen/dlsym/dlclose
// on POSIX systems, LoadLibrary/GetProcAddress/FreeLibrary on Windows, so
// that one test source serves the shared object and the DLL.
#pragma once

#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace torvel::testing {

class loaded_library {
public:
    // Loads the library at path: false, with why(), when it cannot.
    bool open(const char *path) {
#ifdef _WIN32
        handle_ = LoadLibraryA(path);
        if (!handle_) error_ = "LoadLibrary failed, error " + std::to_string(GetLastError());
#else
        handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) error_ = ::dlerror();
#endif
        return handle_ != nullptr;
    }
    // Unloads it; false when the system refused.
    bool close() {
        if (!handle_) return true;
#ifdef _WIN32
        const bool closed = FreeLibrary(handle_) != 0;
#else
        const bool closed = ::dlclose(handle_) == 0;
#endif
        handle_ = nullptr;
        return closed;
    }
    bool is_open() const { return handle_ != nullptr; }
    const std::string &why() const { return error_; }

    // The export named name, or null.
    void *symbol(const char *name) const {
#ifdef _WIN32
        return reinterpret_cast<void *>(GetProcAddress(handle_, name));
#else
        return ::dlsym(handle_, name);
#endif
    }
    // The export named name as a function of type F, or null.
    template <typename F> F *function(const char *name) const { return reinterpret_cast<F *>(symbol(name)); }

private:
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void *handle_ = nullptr;
#endif
    std::string error_;
};

} // namespace torvel::testing
