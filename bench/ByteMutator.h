#pragma once
// The byte-level mutations the fuzz programs share. Every draw comes from one seeded
// generator in a fixed order, so a seed names the same run in every program that uses it.

#include <QByteArray>
#include <QRandomGenerator>

namespace quillmar::bench {

template <typename Generator>
class ByteMutator {
public:
    explicit ByteMutator(quint64 seed) : m_random(seed) {}

    int pick(int bound) { return int(m_random.bounded(bound)); }

    QByteArray bytes(int count)
    {
        QByteArray out(count, Qt::Uninitialized);
        for (auto& byte : out)
            byte = char(pick(256));
        return out;
    }

    // `rounds` changes at random places: a flipped bit, bytes inserted, bytes removed, the
    // rest cut off, or for a choice of 4 and up (of `choices`) the program's own
    // `other(text, at, choice)`.
    template <typename Other>
    QByteArray mutate(QByteArray text, int rounds, int choices, Other&& other)
    {
        for (int i = 0; i < rounds && !text.isEmpty(); ++i) {
            const int at = pick(int(text.size()));
            switch (const int choice = pick(choices)) {
            case 0:
                text[at] = char(text[at] ^ (1 << pick(8)));
                break;
            case 1:
                text.insert(at, bytes(1 + pick(8)));
                break;
            case 2:
                text.remove(at, 1 + pick(8));
                break;
            case 3:
                text.truncate(at);
                break;
            default:
                other(text, at, choice);
                break;
            }
        }
        return text;
    }

private:
    Generator m_random;
};

} // namespace quillmar::bench
