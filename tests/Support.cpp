#include "tests/Support.h"

#include "host/SharedLibrary.h"

namespace qorfx::test {

std::unique_ptr<host::PluginModule> LoadModule() {
    std::string error;
    auto module = host::PluginModule::Load(QORFX_MODULE, &error);
    EXPECT_TRUE(module) << error;
    return module;
}

ffgl::PlugMainFn RawPlugMain(void** library) {
    std::string error;
    *library = host::OpenLibrary(QORFX_MODULE, &error);
    EXPECT_NE(*library, nullptr) << error;
    return *library ? reinterpret_cast<ffgl::PlugMainFn>(host::LibrarySymbol(*library, "plugMain")) : nullptr;
}

void CloseRaw(void* library) {
    if (library) host::CloseLibrary(library);
}

std::unique_ptr<host::GlContext> MakeContext() {
    std::string error;
    auto gl = host::GlContext::Create(&error);
    EXPECT_TRUE(gl) << error;
    return gl;
}

}  // namespace qorfx::test
