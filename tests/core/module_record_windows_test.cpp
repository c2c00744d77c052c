// The module as Windows sees it: its export and import tables, read from
// the loaded image, and its version record, read back through the version
// API as a file's properties show it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/test_host.h"

namespace varkel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSubsetOf;

// Inspects the built plugin DLL from two sides. The export and import tests load it and walk the
// PE tables in memory, going from Directory to a table and through At to each name. The version
// test works on the file instead: it asks the version API for known entries, then parses the same
// buffer into a tree, because queries by name cannot reveal an entry nobody asked for. Table
// pointers lead into the mapped image, so names are copied out before FreeLibrary.
HMODULE LoadPlugin() {
  // The flag makes the loader search the DLL's own folder for its dependencies instead of the test
  // program's. It is defined for absolute paths, so VARKEL_PLUGIN_PATH has to be one.
  return LoadLibraryExW(std::filesystem::path(VARKEL_PLUGIN_PATH).wstring().c_str(), nullptr,
                        LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A module handle is the address the image is mapped at, so the headers can be read straight from
// it. IMAGE_NT_HEADERS has the test's own bitness, which fits because a process loads code only of
// its own bitness. The reference dies with the module.
const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[entry];
}

// Table addresses are offsets from the image base. Adding them works because the image is mapped;
// in the raw file they would first need translating through the section table.
template <class T>
const T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(module) + rva);
}

std::vector<std::string> ExportNames(HMODULE module) {
  std::vector<std::string> names;
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  // With no export directory the address is 0 too, and reading on would take the DOS header for an
  // export table.
  if (dir.Size == 0) return names;
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  const auto* name_rvas = At<DWORD>(module, exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.emplace_back(At<char>(module, name_rvas[i]));
  // lld-link numbers the table from ordinal 0 and leaves that slot empty
  // (address 0), which no loader resolves: only filled slots are exports.
  const auto* function_rvas = At<DWORD>(module, exports->AddressOfFunctions);
  const auto exported = std::count_if(function_rvas, function_rvas + exports->NumberOfFunctions,
                                      [](DWORD rva) { return rva != 0; });
  // A function exported without a name fills a slot but adds no name: two filled slots against one
  // name append this marker, and the exact comparison in the test then fails.
  if (DWORD(exported) != exports->NumberOfNames) names.push_back("(exports by ordinal alone)");
  return names;
}

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::vector<std::string> ImportedModules(HMODULE module) {
  std::vector<std::string> names;
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  // The table has no count; a descriptor with a zero Name ends it. Size is tested first, so an
  // absent table is never read. Names are lowered because Windows ignores their case: KERNEL32.dll
  // has to match kernel32.dll.
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); dir.Size && d->Name != 0; ++d)
    names.push_back(Lower(At<char>(module, d->Name)));
  return names;
}

TEST(WindowsModule, ExportsExactlyTheEntryPoint) {
  HMODULE module = LoadPlugin();
  ASSERT_NE(module, nullptr);
  // The host's 32-bit platform looks the stdcall entry point up by its
  // decorated name.
  const char* expected = sizeof(void*) == 4 ? "_AvisynthPluginInit2@4" : "AvisynthPluginInit2";
  // The marker for unnamed exports would be a second element, so this also rules those out.
  EXPECT_THAT(ExportNames(module), ElementsAre(expected));
  EXPECT_NE(GetProcAddress(module, expected), nullptr);
  FreeLibrary(module);
}

// Nothing to carry beside the module into a host's plugin folder.
TEST(WindowsModule, ImportsSystemDllsOnly) {
  HMODULE module = LoadPlugin();
  ASSERT_NE(module, nullptr);
  const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "ntdll.dll"};
  // A subset is enough: the module may import fewer of these, but nothing else.
  EXPECT_THAT(ImportedModules(module), IsSubsetOf(system));
  FreeLibrary(module);
}

// One node of a version record: a key, its value and its children.
struct VersionNode {
  std::wstring key;
  std::vector<VersionNode> children;

  // Gives the first child with that key, or null. The pointer leads into children and is good only
  // while that vector is unchanged.
  const VersionNode* Child(const std::wstring& name) const {
    for (const VersionNode& child : children)
      if (child.key == name) return &child;
    return nullptr;
  }
  // Keeps order and duplicates, so an entry present twice shows up in a comparison.
  std::vector<std::wstring> Keys() const {
    std::vector<std::wstring> keys;
    for (const VersionNode& child : children) keys.push_back(child.key);
    return keys;
  }
};

uint16_t Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// Records are laid out on 4-byte boundaries from the start of the record.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

// Reads one node and, by recursion, its children. A node is three words (length, value length,
// type), a zero-terminated UTF-16 key, the value and the children, with padding between them.
// Offsets count from the start of data, so the root must be at 0 for the alignment to come out
// right.
VersionNode ParseVersionNode(const std::vector<uint8_t>& data, size_t offset) {
  VersionNode node;
  const size_t length = Word(&data[offset]), value_length = Word(&data[offset + 2]);
  const bool text = Word(&data[offset + 4]) == 1;
  size_t at = offset + 6;
  for (; Word(&data[at]) != 0; at += 2) node.key.push_back(wchar_t(Word(&data[at])));
  // Text values are counted in 2-byte characters, binary ones in bytes. For a node at 0 with the
  // key Translation, the key runs from 6 to 28, its terminator ends at 30, the value starts at 32
  // and its 4 bytes end at 36.
  at = Align4(at + 2) + (text ? 2 * value_length : value_length);
  // A child's length leaves out the padding after it, so the step to the next sibling is rounded
  // up.
  for (at = Align4(at); at < offset + length; at = Align4(at + Word(&data[at])))
    node.children.push_back(ParseVersionNode(data, at));
  return node;
}

// The table name is the Translation pair in hexadecimal: 0409 is the language and 04b0 is 1200.
// The returned length can include the terminator, so trailing zeros are trimmed before comparing.
std::wstring QueryString(const std::vector<uint8_t>& record, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904b0\\" + name;
  // The marker matches no expected text, so an absent entry fails its own comparison and the
  // remaining entries are still checked.
  if (!VerQueryValueW(record.data(), path.c_str(), &value, &length) || value == nullptr) return L"(missing)";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

TEST(WindowsModule, CarriesTheVersionRecord) {
  const std::wstring path = std::filesystem::path(VARKEL_PLUGIN_PATH).wstring();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version record, error " << GetLastError();
  std::vector<uint8_t> record(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, record.data()));

  void* value = nullptr;
  UINT length = 0;
  // The value is a pointer into record, not a copy, so record has to outlive its use.
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // 0.1.1.0: the major and minor numbers in the high word, then the release
  // and build numbers.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));

  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are one language and code page pair, so a second translation would fail here.
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409);  // US English
  EXPECT_EQ(translation[1], 1200);    // Unicode

  const std::map<std::wstring, std::wstring> expected = {
      {L"FileDescription", L"VarkelReduceBy2 (fast reduce by 2)"},
      {L"FileVersion", L"0, 1, 1, 0"},
      {L"InternalName", L"VarkelReduceBy2"},
      {L"OriginalFilename", L"VarkelReduceBy2.dll"},
      {L"ProductName", L"VarkelReduceBy2"},
      {L"ProductVersion", L"0, 1, 1, 0"},
  };
  for (const auto& [name, text] : expected)
    EXPECT_EQ(QueryString(record, name), text) << std::filesystem::path(name).string();

  // Exactly one string table, holding exactly these entries.
  const VersionNode root = ParseVersionNode(record, 0);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  const VersionNode* strings = root.Child(L"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  EXPECT_THAT(strings->Keys(), ElementsAre(L"040904b0"));
  // The EXPECT above does not stop the test, so this guards the children[0] below.
  ASSERT_FALSE(strings->children.empty());
  std::vector<std::wstring> names;
  for (const auto& entry : expected) names.push_back(entry.first);
  // The order of the strings is free, but a missing, extra or repeated one fails.
  EXPECT_THAT(strings->children[0].Keys(), ::testing::UnorderedElementsAreArray(names));
  const VersionNode* variables = root.Child(L"VarFileInfo");
  ASSERT_NE(variables, nullptr);
  EXPECT_THAT(variables->Keys(), ElementsAre(L"Translation"));
}

}  // namespace
}  // namespace varkel::test
