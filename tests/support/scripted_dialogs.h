// Dialogs that record what a save showed and answer its question from a script.
#pragma once

#include <string>
#include <vector>

#include "saver/user_dialogs.h"

namespace grp_test {

class ScriptedDialogs final : public plugin::UserDialogs {
public:
    struct Shown {
        bool question;
        std::string text;  // the message, or the palette name asked about
    };
    explicit ScriptedDialogs(bool answer = false) : answer_(answer) {}
    void ShowMessage(const char* text) const override { shown.push_back({false, text}); }
    bool AskOverwrite(const char* paletteName) const override {
        shown.push_back({true, paletteName});
        return answer_;
    }
    mutable std::vector<Shown> shown;

private:
    bool answer_;
};

}  // namespace grp_test
