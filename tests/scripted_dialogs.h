// Dialogs that record what a save showed and answer its question from a script.
#pragma once

#include <string>
#include <vector>

#include "plugin/user_dialogs.h"

namespace grp_test {

class ScriptedDialogs final : public plugin::UserDialogs {
public:
    struct Shown {
        bool question;
        std::string text;
    };
    explicit ScriptedDialogs(bool answer = false) : answer_(answer) {}
    void ShowMessage(const char* text) const override { shown.push_back({false, text}); }
    bool AskYesNo(const char* text) const override {
        shown.push_back({true, text});
        return answer_;
    }
    mutable std::vector<Shown> shown;

private:
    bool answer_;
};

}  // namespace grp_test
