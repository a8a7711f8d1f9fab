#pragma once

// What a command does to a file; each file carries one access condition per operation.
enum class SimOperation { Read, Update, Write, Use };

// Who may do an operation: anybody, nobody, or whoever has presented secret code `code` since
// the card was powered on (and, when authKey is not -1, has also authenticated itself with the
// card's key authKey by EXTERNAL AUTHENTICATE).
struct SimAccess {
    enum class Kind { Free, Never, Code };
    Kind kind = Kind::Free;
    int code = 0;
    int authKey = -1;

    static SimAccess free() { return SimAccess{}; }
    static SimAccess never() { return SimAccess{Kind::Never, 0}; }
    static SimAccess afterCode(int number) { return SimAccess{Kind::Code, number}; }
    static SimAccess afterCodeAndAuth(int number, int key) {
        return SimAccess{Kind::Code, number, key};
    }

    bool operator==(const SimAccess&) const = default;
};
