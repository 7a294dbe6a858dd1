#pragma once
// The fixed texts from which a turn's system prompt is assembled. They are
// part of the program and used exactly as written; which of them a prompt
// holds, and in which order, is build_system_prompt's business. Paragraphs
// are separated by an empty line; no text ends with a line break.
#include <string_view>

namespace cvn::prompts {

// Opens the prompt of a hosted model.
extern const std::string_view kDirectiveText;
// The assistant's persona and tool guide; also the first content of SOUL.md.
extern const std::string_view kBuiltinSoulText;
// How every hosted turn reasons and checks its work.
extern const std::string_view kCognitiveProtocolText;
// Opens the prompt of a local model, in place of the three texts above.
extern const std::string_view kLocalModelText;
// In every prompt, directly after the opening text.
extern const std::string_view kTaskExecutionText;
// Desktop control. Ends with one blank, so that one of the two sentences
// below follows it directly.
extern const std::string_view kDesktopText;
extern const std::string_view kAutoActionsSentence;
extern const std::string_view kAskActionsSentence;
// The texts below begin with an empty line of their own.
extern const std::string_view kUsableComputerText;
extern const std::string_view kVisualWorkText;
// The browser tools act in the person's own Chrome.
extern const std::string_view kUserChromeText;
extern const std::string_view kWorkingEfficientlyText;
extern const std::string_view kPlanningText;

}  // namespace cvn::prompts
