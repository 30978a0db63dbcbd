// Trap fields (FORMLETTER_HONEYPOT): fields that a page hides from people, so that only a bot
// fills them in. A form that fills one in gets the answer a person would get, and no mail.
#pragma once

#include <string_view>

class ArgumentList;
class OperatorPolicy;

// Whether `name` is one of the operator's trap fields, which never go into the mail: it
// equals an entry of the list whole, byte for byte, as field names compare.
bool isTrapField(const OperatorPolicy& policy, const char* name) noexcept;

// The name of the first trap field that the form fills in (any occurrence with a value other
// than empty), or null when it fills in none. Never raises.
const char* filledTrap(const OperatorPolicy& policy, const ArgumentList& form) noexcept;
