/*
 * Defines display preferences as plain structs whose member initialisers are the default values,
 * with a `Schema` for each that maps JSON keys to members. Editor and terminal keys may be
 * missing, in which case the initialiser stands; a layout preset must have all its keys. The same
 * schemas serve reading and writing, so renaming a key here changes both the accepted and the
 * saved form.
 */
#pragma once

#include <cstdint>
#include <string>

#include "record/schema.hpp"

namespace kestrova::settings {

// Editor display preferences kept for the web client (document key `editor`).
struct EditorSettings {
    // This and the following initialisers are what a document without the key yields, so changing
    // one changes the setting for everyone whose file lacks it.
    bool lineNumbers = true;
    bool lineWrapping = true;
    bool bracketMatching = true;
    bool autocomplete = true;
    bool activateOnTyping = true;
    bool closeBrackets = true;
    bool lintGutter = true;
    bool indentGuides = true;
    bool highlightActiveLine = true;
    bool rainbowBrackets = true;
    std::uint32_t previewFontSize = 14;
    std::uint32_t codeFontSize = 12;
    bool previewTabs = true;
    bool alwaysOpenInViewMode = false;
    bool autoSaveOnSwitch = false;
    bool openMarkdownInPreview = true;
    bool inlineGitBlame = true;
    bool gitChangeGutter = true;
    bool minimap = true;
    bool queryEditorVimMode = false;

    friend bool operator==(const EditorSettings&, const EditorSettings&) = default;
};

// Terminal font preferences (document key `terminal`).
struct TerminalDisplaySettings {
    std::string fontFamily = "Lilex";
    bool useCustomFont = false;
    // Stays empty until a name is given. `useCustomFont` is stored separately, so a name can be
    // kept while the switch is off.
    std::string customFontFamily;
    std::uint32_t fontSize = 12;
    std::uint32_t fontWeight = 400;
    double lineHeight = 1.0;

    // `lineHeight` is compared as an exact double, so a tiny rounding difference makes two values
    // unequal.
    friend bool operator==(const TerminalDisplaySettings&, const TerminalDisplaySettings&) = default;
};

// One saved layout of the web client (document list `layoutPresets`).
struct LayoutPreset {
    std::string id;
    std::string name;
    // Held as text; whatever structure the layout has is neither parsed nor checked by this
    // record.
    std::string tree;
    std::string createdAt;

    friend bool operator==(const LayoutPreset&, const LayoutPreset&) = default;
};

// Value-initialises the struct, so the result follows the member initialisers and there is no
// second list of defaults to keep in step.
inline EditorSettings default_editor_settings() { return {}; }
inline TerminalDisplaySettings default_terminal_display() { return {}; }

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::EditorSettings> {
    using E = settings::EditorSettings;
    static constexpr std::string_view type_name = "EditorSettings";
    static constexpr auto fields = record::fields(
        field("lineNumbers", &E::lineNumbers), field("lineWrapping", &E::lineWrapping),
        field("bracketMatching", &E::bracketMatching), field("autocomplete", &E::autocomplete),
        field("activateOnTyping", &E::activateOnTyping), field("closeBrackets", &E::closeBrackets),
        field("lintGutter", &E::lintGutter), field("indentGuides", &E::indentGuides),
        field("highlightActiveLine", &E::highlightActiveLine), field("rainbowBrackets", &E::rainbowBrackets),
        field("previewFontSize", &E::previewFontSize), field("codeFontSize", &E::codeFontSize),
        field("previewTabs", &E::previewTabs), field("alwaysOpenInViewMode", &E::alwaysOpenInViewMode),
        field("autoSaveOnSwitch", &E::autoSaveOnSwitch), field("openMarkdownInPreview", &E::openMarkdownInPreview),
        field("inlineGitBlame", &E::inlineGitBlame), field("gitChangeGutter", &E::gitChangeGutter),
        field("minimap", &E::minimap), field("queryEditorVimMode", &E::queryEditorVimMode));
};

template <>
struct Schema<settings::TerminalDisplaySettings> {
    using T = settings::TerminalDisplaySettings;
    static constexpr std::string_view type_name = "TerminalDisplaySettings";
    static constexpr auto fields = record::fields(
        field("fontFamily", &T::fontFamily), field("useCustomFont", &T::useCustomFont),
        field("customFontFamily", &T::customFontFamily), field("fontSize", &T::fontSize),
        field("fontWeight", &T::fontWeight), field("lineHeight", &T::lineHeight));
};

// Each key is `required` because a preset has no meaningful defaults: one without `createdAt`, for
// example, is an error and not a preset with an empty date.
template <>
struct Schema<settings::LayoutPreset> {
    using L = settings::LayoutPreset;
    static constexpr std::string_view type_name = "LayoutPreset";
    static constexpr auto fields = record::fields(field("id", &L::id, required), field("name", &L::name, required),
                                                  field("tree", &L::tree, required),
                                                  field("createdAt", &L::createdAt, required));
};

}  // namespace kestrova::record
