// Shortcuts on Windows: "DunMarrow.lnk" files made by the shell's own link
// object (IShellLinkW), in the player's Start Menu programs folder and on the
// desktop. The link is serialised into memory and written like every other
// small file of ours, so a reader never finds half a shortcut.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <string>
#include <utility>

#include "core/atomic_file.h"
#include "core/win32.h"
#include "shortcuts/shell_link.h"

namespace launcher::shortcuts {

const std::string_view SHORTCUT_FILE_NAME = "DunMarrow.lnk";
const std::string_view MENU_NAME = "the Start menu";

namespace {

// A COM interface pointer, released with the object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, for as long as the object lives. A thread the
// caller already set up in another model keeps it: the link object works in both.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

Error com_error(HRESULT result, std::string_view doing) {
  // Most shell failures are Win32 errors wrapped in an HRESULT.
  const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
  return win32::error_from(code).wrap(std::string(doing));
}

// The link's bytes as the shell writes them to a .lnk file.
Result<std::string> serialised(IShellLinkW* link) {
  ComPtr<IPersistStream> persist;
  if (HRESULT r = link->QueryInterface(IID_IPersistStream, persist.out_void()); FAILED(r)) {
    return fail(com_error(r, "saving the shortcut"));
  }
  ComPtr<IStream> stream;
  if (HRESULT r = CreateStreamOnHGlobal(nullptr, TRUE, stream.out()); FAILED(r)) {
    return fail(com_error(r, "saving the shortcut"));
  }
  if (HRESULT r = persist->Save(stream.get(), TRUE); FAILED(r)) return fail(com_error(r, "saving the shortcut"));
  HGLOBAL memory = nullptr;
  if (HRESULT r = GetHGlobalFromStream(stream.get(), &memory); FAILED(r)) {
    return fail(com_error(r, "saving the shortcut"));
  }
  STATSTG stat{};
  if (HRESULT r = stream->Stat(&stat, STATFLAG_NONAME); FAILED(r)) return fail(com_error(r, "saving the shortcut"));
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) return fail(win32::last_error().wrap("saving the shortcut"));
  std::string data(static_cast<const char*>(bytes), static_cast<std::size_t>(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return data;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID& id = folder == KnownFolder::start_menu ? FOLDERID_Programs : FOLDERID_Desktop;
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    if (path != nullptr) CoTaskMemFree(path);
    return fail(win32::error_from(static_cast<DWORD>(HRESULT_CODE(result))).wrap(
        folder == KnownFolder::start_menu ? "the Start Menu folder is unknown" : "the desktop folder is unknown"));
  }
  std::filesystem::path found(path);
  CoTaskMemFree(path);
  return found;
}

// The icon is inside the executable, where shortcuts find it.
Status write_launcher_icon(const std::filesystem::path& /*target*/, std::span<const unsigned char> /*icon_png*/) {
  return {};
}

Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                      std::span<const std::string> arguments) {
  // The shortcut is opened from anywhere: every path in it must be absolute,
  // and in the form the shell shows (no \\?\ prefix).
  const std::wstring program = win32::widen(win32::path_text(win32::long_path(target)));
  const std::wstring folder = std::filesystem::path(program).parent_path().native();

  ComScope com;
  if (FAILED(com.result())) return fail(com_error(com.result(), "starting COM for the shortcut"));
  ComPtr<IShellLinkW> link;
  if (HRESULT r = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.out_void());
      FAILED(r)) {
    return fail(com_error(r, "creating the shortcut"));
  }
  const std::wstring description = win32::widen(SHORTCUT_DESCRIPTION);
  const std::wstring line = win32::argument_line(arguments);
  for (HRESULT r : {link->SetPath(program.c_str()), link->SetArguments(line.c_str()),
                    link->SetWorkingDirectory(folder.c_str()), link->SetIconLocation(program.c_str(), 0),
                    link->SetDescription(description.c_str())}) {
    if (FAILED(r)) return fail(com_error(r, "creating the shortcut"));
  }
  Result<std::string> bytes = serialised(link.get());
  if (!bytes) return fail(bytes.error());

  std::error_code ec;
  std::filesystem::create_directories(shortcut.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  return write_file_atomically(shortcut, *bytes);
}

}  // namespace launcher::shortcuts
