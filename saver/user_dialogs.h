// The two things a save may ask of the user. Both are modal and carry the
// caption kPluginTitle; texts are Shift_JIS. The DLL shows them as Windows
// message boxes; the tests and the command-line tool answer them their own way.
#pragma once

namespace plugin {

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // A text with an OK button; returns when the user has closed it.
    virtual void ShowMessage(const char* text) const = 0;
    // The palette file `paletteName` exists: may it be replaced? Asked with
    // kOverwriteQuestion (FormatOverwriteQuestion) and Yes / No; true only for Yes.
    virtual bool AskOverwrite(const char* paletteName) const = 0;
};

}  // namespace plugin
