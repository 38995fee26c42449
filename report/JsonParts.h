// The JSON of the structures a load reads beyond the headers, the sections
// and the imports (pe/Parts.h): each structure a key of the line's object, after
// the counts, in the order of peparts::Parts. A part with a list of its own
// (the exports' functions, the resources' entries) hands each item to the
// line's output, which keeps it, or takes it back and ends the line there
// when the line would pass its limit (report/Json.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pe/Parts.h"

namespace jsonparts {

// What became of an item a part appended.
enum class Added {
    Kept, // it stays; go on
    Cut,  // it would pass the line's limit: it was taken back; close what is open and stop
    Quit, // nothing more of this line is wanted
};

// The line being made, as the structures' emitters see it.
class ItemOut {
public:
    explicit ItemOut(std::string& text) : s(text) {}
    ItemOut(const ItemOut&) = delete;
    ItemOut& operator=(const ItemOut&) = delete;

    std::string& s;
    // After an item appended from mark on. Text appended and never
    // admitted is only what closes what is open (a bracket or two): the
    // line keeps room for that, no more.
    Added Admit(std::size_t mark) {
        const Added added = AdmitItem(mark);
        admitted_ += added == Added::Kept ? 1 : 0;
        return added;
    }
    // How many items were kept so far.
    std::size_t KeptItems() const { return admitted_; }

protected:
    ~ItemOut() = default;
    virtual Added AdmitItem(std::size_t mark) = 0;

private:
    std::size_t admitted_ = 0;
};

// Pieces of JSON text.
void Key(std::string& out, std::string_view key); // "key":
void Number(std::string& out, std::uint64_t value);
void Signed(std::string& out, std::int64_t value);
void Real(std::string& out, double value); // shortest form that reads back the same
void Bool(std::string& out, bool value);
// A UTF-8 text as a JSON string (bytes that are no UTF-8 given as U+FFFD).
void Text(std::string& out, std::string_view utf8);

// The headers' own parts, given right after the line's header object:
// ,"decoded":{...} and ,"dosHeader":{...}.
void EmitDecoded(std::string& out, const peheader::Decoded& decoded);
void EmitDosHeader(std::string& out, const peheader::Headers& headers);
// A text read from the file as a JSON string, with hexKey and its bytes
// beside where it is not valid text of its encoding (GBK, or UTF-8).
void NameText(std::string& out, std::string_view text, std::string_view hexKey, bool gbk);

// Every structure read, each as ,"key":value. Cut or Quit as soon as an
// item was; the structures after it are then left out.
Added EmitParts(ItemOut& out, const peparts::Parts& parts);

} // namespace jsonparts
