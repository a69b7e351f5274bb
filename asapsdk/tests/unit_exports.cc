// unit_exports.cc - the built library's soname and its exported symbols: exactly
// the calls the service and the tool use, each under VERSION_1.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// BUILD_DIR must be defined as a string literal when this test is compiled; the path names the
// file with its full version, the same name the soname check expects.
const std::string kLibrary = std::string(BUILD_DIR) + "/lib/libasapsdk.so.7.3";

// Runs the command through the shell and returns what it wrote to standard output, read in
// 4096-byte chunks until fread returns 0; if popen fails the result is empty, so the checks fail
// on missing text instead of crashing.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Exports, SonameIsTheLibraryVersion) {
    // readelf -d prints the dynamic section, where the soname appears in brackets; the whole
    // output is shown on failure.
    const std::string dynamic = run("readelf -d " + kLibrary);
    EXPECT_NE(dynamic.find("Library soname: [libasapsdk.so.7.3]"), std::string::npos) << dynamic;
}

TEST(Exports, ExactlyTheCallsUnderVersion11) {
    const std::set<std::string> expected = {"CSDKMain_Create",
                                            "CSDKMain_Close",
                                            "CSDKMain_LoadWebSecCache",
                                            "CSDKMain_SaveWebSecCache",
                                            "CSDKMain_GetWebSecCatList",
                                            "CSDKMain_GetWebSecCustomCatList",
                                            "CSDKUrlCatList_GetCount",
                                            "CSDKUrlCatList_GetAt",
                                            "CSDKMain_ClassifyUrl",
                                            "CSDKMain_CustomClassifyUrl",
                                            "CSDKUrlCat_GetCategories",
                                            "CSDKUrlCat_Close",
                                            "CSDKThread_Attach",
                                            "CSDKThread_Detach",
                                            "CSDKException_GetErrorDescription",
                                            "CSDKException_GetErrorCode",
                                            "CSDKException_GetType",
                                            "csdkstring_getstring",
                                            "csdkstring_close"};
    // Defined dynamic symbols: "Num: Value Size Type Bind Vis Ndx Name".
    std::istringstream table(run("readelf -W --dyn-syms " + kLibrary));
    std::set<std::string> exported;
    std::string line;
    // With -W each symbol stays on one line; header lines and lines with fewer than eight fields
    // fail the extraction and are skipped.
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
            continue;
        // Undefined symbols are imports, and only global or weak bindings count as exports.
        if (ndx == "UND" || (bind != "GLOBAL" && bind != "WEAK"))
            continue;
        if (name == "VERSION_1.1" && type == "OBJECT")
            continue;  // the version definition itself
        // A default-version export prints as name@@VERSION; a missing @@ ends this test at once.
        const size_t at = name.find("@@");
        ASSERT_NE(at, std::string::npos) << "unversioned export " << name;
        EXPECT_EQ(name.substr(at + 2), "VERSION_1.1") << name;
        exported.insert(name.substr(0, at));
    }
    // Comparing sets reports missing exports as well as extra ones.
    EXPECT_EQ(exported, expected);
}

}  // namespace
