// The forms in which the web engine writes a configured host name when it contacts that host:
// the one function that both the trusted applications' addresses and the ticket hosts take a
// configured name's forms from.
#pragma once

#include <QString>
#include <QStringList>

class THostForms {
public:
    // The forms of a configured host name, each once, in lower case, an address without brackets.
    // First the form that the screen's own loads write (a Unicode name in its nontransitional
    // ASCII form, an address in its canonical form), then, for a name written in Unicode, its
    // transitional form, which the engine gives a name that a page writes ("ß" as "ss", a final
    // "ς" as "σ", the joiners dropped). A name already in ASCII (an "xn--" form too) is contacted
    // as written, and nothing else is taken for it: "strasse" never stands for "straße". An ASCII
    // name that is no host name to Qt stays as it is, in lower case; none for anything else.
    static QStringList of(const QString& name);
};
