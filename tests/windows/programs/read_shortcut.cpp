// Reads DunMarrow.lnk back through the shell's own link object, from the
// player's Start Menu programs folder ("programs") or desktop ("desktop"),
// and writes what the shell sees, one line each: "file=" the shortcut's
// path, then "target=", "folder=", "arguments=" (as stored), "arg=" for each
// argument as the started program gets it, "description=" and "icon=PATH,INDEX";
// or "missing=" with the path when there is no shortcut. With --remove it
// deletes the shortcut afterwards. Exit code 2 for a bad command line or a
// folder the shell cannot name, 1 when the shortcut cannot be read.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/win32.h"

namespace {

using launcher::win32::narrow;

void say(const std::string& line) { std::fputs((line + "\n").c_str(), stdout); }

int read_back(const std::wstring& file) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return 1;
  }
  IPersistFile* persist = nullptr;
  int code = 1;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    std::vector<wchar_t> buffer(4096);
    const int n = static_cast<int>(buffer.size());
    auto text = [&](HRESULT got) { return SUCCEEDED(got) ? narrow(buffer.data()) : std::string("?"); };
    say("target=" + text(link->GetPath(buffer.data(), n, nullptr, SLGP_RAWPATH)));
    say("folder=" + text(link->GetWorkingDirectory(buffer.data(), n)));
    const HRESULT got_arguments = link->GetArguments(buffer.data(), n);
    const std::wstring arguments = SUCCEEDED(got_arguments) ? buffer.data() : L"";
    say("arguments=" + narrow(arguments));
    int count = 0;
    // The first word stands for the program, as in a command line.
    wchar_t** words = CommandLineToArgvW((L"program.exe " + arguments).c_str(), &count);
    for (int i = 1; i < count; ++i) say("arg=" + narrow(words[i]));
    LocalFree(words);
    say("description=" + text(link->GetDescription(buffer.data(), n)));
    int icon = -1;
    const std::string icon_file = text(link->GetIconLocation(buffer.data(), n, &icon));
    say("icon=" + icon_file + "," + std::to_string(icon));
    code = 0;
  }
  if (persist != nullptr) persist->Release();
  link->Release();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string which = argv[1];
  const bool remove = argc > 2 && std::string(argv[2]) == "--remove";
  const KNOWNFOLDERID& id = which == "desktop" ? FOLDERID_Desktop : FOLDERID_Programs;
  if (which != "desktop" && which != "programs") return 2;
  wchar_t* folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) return 2;
  const std::wstring file = std::wstring(folder) + L"\\DunMarrow.lnk";
  CoTaskMemFree(folder);

  say("file=" + narrow(file));
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    say("missing=" + narrow(file));
    return 0;
  }
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int code = read_back(file);
  CoUninitialize();
  if (remove) DeleteFileW(file.c_str());
  std::fflush(stdout);
  return code;
}
