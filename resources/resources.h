// Requires: nothing. Provides: the read-only data compiled into the program: the diagnostic and
// user message catalogues, one table per language, as X-macro row files that foundation's
// message catalogue (foundation/text.h) expands. Used by: foundation.
//
// Data files:
//   localization/diag_text.def       diagnostic texts (English), one row per DiagTextId member
//   localization/user_text.en.def    user texts, English base, one row per UserTextId member
//   localization/user_text.es.def    Spanish (es-ES) translations
//   localization/user_text.fr.def    French (fr-FR) translations
//   localization/user_text.ja.def    Japanese (ja-JP) translations
//   skills/<skill>/SKILL.md          the agent skill files that `export-skills` writes; the
//                                    build compiles them in as named byte resources
//                                    (embed_files.cmake, looked up in cli/agents/)
#pragma once
