// The file dialogs on Windows: the system's common item dialogs.
#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>

#include "platform/file_dialog.h"

namespace quorvane {
namespace {

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so the text needs no terminator and none is counted.
std::wstring widen(std::string_view text) {
    // MultiByteToWideChar rejects a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    // A length of -1 means up to and including the terminator: "abc" gives n = 4 and a string of n
    // - 1 = 3. An n of 1 is an empty text, 0 a failure.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(std::size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Keeps COM initialised for one dialog call. It is declared before the ComPtr objects in each
// method so that it is destroyed after them: interfaces must be released before COM shuts down.
struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComScope() {
        // A thread that was already initialised also reports success and needs its matching
        // CoUninitialize; a failed initialisation must not be balanced.
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
};

std::optional<std::string> show(IFileDialog* dialog, const std::vector<FileFilter>& filters) {
    std::vector<std::wstring> names, specs;
    for (const FileFilter& f : filters) {
        names.push_back(widen(f.name));
        std::wstring spec;
        for (const std::string& ext : f.extensions) {
            // The extensions mid and midi give "*.mid;*.midi".
            if (!spec.empty()) spec += L';';
            spec += L"*." + widen(ext);
        }
        specs.push_back(spec);
    }
    std::vector<COMDLG_FILTERSPEC> table;
    // The table holds bare pointers into names and specs, so it is filled only after both vectors
    // have stopped growing; a reallocation could leave the pointers dangling.
    for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), specs[i].c_str()});
    if (!table.empty()) dialog->SetFileTypes(UINT(table.size()), table.data());
    if (!filters.empty() && !filters[0].extensions.empty())
        dialog->SetDefaultExtension(widen(filters[0].extensions[0]).c_str());
    // Show blocks until the dialog closes and returns a failure code for a cancel as well, so both
    // end as nothing.
    if (FAILED(dialog->Show(GetActiveWindow()))) return std::nullopt;
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(&item.p))) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
    std::string out = narrow(path);
    // The shell allocated the path; it is ours to free once copied.
    CoTaskMemFree(path);
    return out;
}

class WindowsFileDialogs final : public FileDialogs {
public:
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override {
        ComScope com;
        ComPtr<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&dialog.p))))
            return std::nullopt;
        return show(dialog.p, filters);
    }
    std::optional<std::string> save_file(const std::vector<FileFilter>& filters,
                                         std::string_view proposed_name) override {
        ComScope com;
        ComPtr<IFileSaveDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&dialog.p))))
            return std::nullopt;
        dialog.p->SetFileName(widen(proposed_name).c_str());
        return show(dialog.p, filters);
    }
    std::optional<std::string> choose_folder(std::optional<std::string_view> start_folder) override {
        ComScope com;
        ComPtr<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&dialog.p))))
            return std::nullopt;
        DWORD options = 0;
        dialog.p->GetOptions(&options);
        // SetOptions replaces the whole set, so the current options are read first and kept.
        dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        if (start_folder) {
            ComPtr<IShellItem> folder;
            // A start folder that cannot be resolved is skipped and the dialog still opens.
            if (SUCCEEDED(SHCreateItemFromParsingName(widen(*start_folder).c_str(), nullptr,
                                                      IID_PPV_ARGS(&folder.p))))
                dialog.p->SetFolder(folder.p);
        }
        return show(dialog.p, {});
    }
};

}  // namespace

std::unique_ptr<FileDialogs> system_file_dialogs() { return std::make_unique<WindowsFileDialogs>(); }

}  // namespace quorvane
#endif
