/*
 * Turns a code address of a PE image into source frames with function, file and line, using the
 * image's DWARF 2 to 5 sections. FromImage records where the sections lie and IndexUnits reads the
 * unit headers, so that FramesAt can pick the unit whose ranges hold the address. Entries and line
 * tables are parsed on the first lookup that needs them and then kept in the Unit, while
 * abbreviation tables are kept in Sections. Lookups therefore change the reader, and calls on one
 * reader must not overlap. Names stay pointers into the section bytes, which must outlive the
 * reader. Damaged data ends the parse at hand and leaves what was read before it.
 */
#include "dwarf_reader.h"

#include <algorithm>
#include <cstring>

#include "symbol_names.h"

namespace crash {
namespace dump_reading {
namespace {

// Tags, attributes, forms and opcodes of the DWARF standard that the
// reader needs.
constexpr uint16_t kTagClass = 0x02;
constexpr uint16_t kTagLexicalBlock = 0x0b;
constexpr uint16_t kTagStructure = 0x13;
constexpr uint16_t kTagUnion = 0x17;
constexpr uint16_t kTagInlinedSubroutine = 0x1d;
constexpr uint16_t kTagSubprogram = 0x2e;
constexpr uint16_t kTagNamespace = 0x39;

constexpr uint16_t kAtName = 0x03;
constexpr uint16_t kAtStmtList = 0x10;
constexpr uint16_t kAtLowPc = 0x11;
constexpr uint16_t kAtHighPc = 0x12;
constexpr uint16_t kAtCompDir = 0x1b;
constexpr uint16_t kAtAbstractOrigin = 0x31;
// The declaration an out-of-line definition completes.
constexpr uint16_t kAtDeclarationOf = 0x47;
constexpr uint16_t kAtRanges = 0x55;
constexpr uint16_t kAtCallFile = 0x58;
constexpr uint16_t kAtCallLine = 0x59;
constexpr uint16_t kAtLinkageName = 0x6e;
constexpr uint16_t kAtStrOffsetsBase = 0x72;
constexpr uint16_t kAtAddrBase = 0x73;
constexpr uint16_t kAtRnglistsBase = 0x74;
// A vendor attribute that carries the same thing as kAtLinkageName; ReadEntry stores both in one
// slot.
constexpr uint16_t kAtMipsLinkageName = 0x2007;

// Forms whose values the reader never uses are listed too: values are packed without separators,
// so ReadValue must know the length of each one to reach the next.
enum Form : uint16_t {
  kFormAddr = 0x01,
  kFormBlock2 = 0x03,
  kFormBlock4 = 0x04,
  kFormData2 = 0x05,
  kFormData4 = 0x06,
  kFormData8 = 0x07,
  kFormString = 0x08,
  kFormBlock = 0x09,
  kFormBlock1 = 0x0a,
  kFormData1 = 0x0b,
  kFormFlag = 0x0c,
  kFormSdata = 0x0d,
  kFormStrp = 0x0e,
  kFormUdata = 0x0f,
  kFormRefAddr = 0x10,
  kFormRef1 = 0x11,
  kFormRef2 = 0x12,
  kFormRef4 = 0x13,
  kFormRef8 = 0x14,
  kFormRefUdata = 0x15,
  kFormIndirect = 0x16,
  kFormSecOffset = 0x17,
  kFormExprloc = 0x18,
  kFormFlagPresent = 0x19,
  kFormStrx = 0x1a,
  kFormAddrx = 0x1b,
  kFormRefSup4 = 0x1c,
  kFormStrpSup = 0x1d,
  kFormData16 = 0x1e,
  kFormLineStrp = 0x1f,
  kFormRefSig8 = 0x20,
  kFormImplicitConst = 0x21,
  kFormLoclistx = 0x22,
  kFormRnglistx = 0x23,
  kFormRefSup8 = 0x24,
  kFormStrx1 = 0x25,
  kFormStrx2 = 0x26,
  kFormStrx3 = 0x27,
  kFormStrx4 = 0x28,
  kFormAddrx1 = 0x29,
  kFormAddrx2 = 0x2a,
  kFormAddrx3 = 0x2b,
  kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01,
  kFormGnuStrIndex = 0x1f02,
  kFormGnuRefAlt = 0x1f20,
  kFormGnuStrpAlt = 0x1f21,
};

// Unit types of DWARF 5 headers.
constexpr uint8_t kUnitCompile = 0x01;
constexpr uint8_t kUnitType = 0x02;
constexpr uint8_t kUnitPartial = 0x03;
constexpr uint8_t kUnitSkeleton = 0x04;
constexpr uint8_t kUnitSplitCompile = 0x05;
constexpr uint8_t kUnitSplitType = 0x06;

// Range list entries of DWARF 5.
constexpr uint8_t kRleEndOfList = 0x00;
constexpr uint8_t kRleBaseAddressx = 0x01;
constexpr uint8_t kRleStartxEndx = 0x02;
constexpr uint8_t kRleStartxLength = 0x03;
constexpr uint8_t kRleOffsetPair = 0x04;
constexpr uint8_t kRleBaseAddress = 0x05;
constexpr uint8_t kRleStartEnd = 0x06;
constexpr uint8_t kRleStartLength = 0x07;

// Line programs.
constexpr uint8_t kLnsCopy = 1;
constexpr uint8_t kLnsAdvancePc = 2;
constexpr uint8_t kLnsAdvanceLine = 3;
constexpr uint8_t kLnsSetFile = 4;
constexpr uint8_t kLnsConstAddPc = 8;
constexpr uint8_t kLnsFixedAdvancePc = 9;
constexpr uint8_t kLneEndSequence = 1;
constexpr uint8_t kLneSetAddress = 2;
constexpr uint8_t kLneDefineFile = 3;
constexpr uint16_t kLnctPath = 1;
constexpr uint16_t kLnctDirectoryIndex = 2;

// Origins and declarations followed to name an entry: real chains are one
// or two long; the bound keeps a cycle in damaged data finite.
constexpr int kLongestOriginChain = 8;

// A view that owns nothing; the bytes must live as long as any span, cursor or string taken from
// them.
struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Reads little-endian values from a span; a read past its end sets `bad`
// and yields zeros, so parsers check once per record.
class Cursor {
 public:
  // An offset equal to the size is accepted and simply leaves nothing to read; only one beyond it
  // starts the cursor off bad. Has relies on this, as it subtracts at_ from the size.
  Cursor(Span span, size_t offset) : span_(span), at_(offset), bad_(offset > span.size) {}
  bool bad() const { return bad_; }
  size_t offset() const { return at_; }
  // True for a bad cursor as well, so loops that run until AtEnd stop after a failed read instead
  // of spinning on zeros.
  bool AtEnd() const { return bad_ || at_ >= span_.size; }

  // The least significant byte comes first: the bytes 34 12 give 0x1234. On a short read nothing
  // is consumed and the cursor turns bad.
  uint64_t Fixed(size_t bytes) {
    if (!Has(bytes)) return 0;
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{span_.data[at_ + i]} << (8 * i);
    at_ += bytes;
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Fixed(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
  // Seven bits per byte, low group first, with the top bit set while more follow: e5 8e 26 gives
  // 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. Bits past the 64th are dropped, but their bytes
  // are still consumed so that the next field starts in the right place.
  uint64_t Uleb() {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (!Has(1)) return 0;
      const uint8_t byte = span_.data[at_++];
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  int64_t Sleb() {
    int64_t value = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    do {
      if (!Has(1)) return 0;
      byte = span_.data[at_++];
      if (shift < 64) value |= static_cast<int64_t>(uint64_t{byte & 0x7fu} << shift);
      shift += 7;
    } while ((byte & 0x80) != 0);
    // Bit 6 of the last byte is the sign, and it is spread over the bits not read. The single byte
    // 7f has value 0x7f and shift 7, so OR with -128 gives -1.
    if (shift < 64 && (byte & 0x40) != 0) value |= -(int64_t{1} << shift);
    return value;
  }
  // A zero-terminated string in place; null when it runs past the end.
  const char* String() {
    if (bad_ || at_ >= span_.size) {
      bad_ = true;
      return nullptr;
    }
    const auto* start = reinterpret_cast<const char*>(span_.data + at_);
    const void* end = std::memchr(start, 0, span_.size - at_);
    if (end == nullptr) {
      bad_ = true;
      return nullptr;
    }
    // Steps over the terminator too, so the next read starts on the field after the string.
    at_ += static_cast<const char*>(end) - start + 1;
    return start;
  }
  void Skip(uint64_t bytes) {
    if (Has(bytes)) at_ += static_cast<size_t>(bytes);
  }
  // An initial length: 32-bit, or 64-bit after 0xffffffff. `wide` tells
  // which, since offsets in the unit have the same size.
  uint64_t Length(bool* wide) {
    uint64_t length = U32();
    *wide = length == 0xffffffffu;
    if (*wide) length = Fixed(8);
    return length;
  }

 private:
  // Compares with the bytes left rather than adding to at_, so a huge length from the data cannot
  // wrap around. Once bad_ is set it stays set, and each later read fails here.
  bool Has(uint64_t bytes) {
    if (bad_ || bytes > span_.size - at_) {
      bad_ = true;
      return false;
    }
    return true;
  }

  Span span_;
  size_t at_;
  bool bad_;
};

// Null both for an offset outside the section and for a string without a terminator inside it. The
// offset is compared while still 64 bits wide, before it is narrowed to size_t.
const char* StringAt(Span section, uint64_t offset) {
  if (offset >= section.size) return nullptr;
  Cursor cursor(section, static_cast<size_t>(offset));
  return cursor.String();
}

// One column of an abbreviation. The value of kFormImplicitConst lives here and not in the entry,
// so it is handed to ReadValue along with the form.
struct AttributeEncoding {
  uint16_t name;
  uint16_t form;
  int64_t implicit_const;
};

// The layout shared by the entries that use one code: .debug_info holds just the code and the
// values, in the order of `attributes`.
struct Abbreviation {
  uint16_t tag = 0;
  bool has_children = false;
  std::vector<AttributeEncoding> attributes;
};

using AbbreviationTable = std::map<uint64_t, Abbreviation>;

// An attribute's value as read; what it means is resolved with the unit
// (strings, indexed addresses, references).
struct Value {
  uint16_t form = 0;
  uint64_t number = 0;
  const char* text = nullptr;  // kFormString only
  bool present = false;
};

// Tells the two meanings of a high pc apart: a constant is a length from the low pc, an address
// form is the end itself.
bool IsDataForm(uint16_t form) {
  return form == kFormData1 || form == kFormData2 || form == kFormData4 || form == kFormData8 ||
         form == kFormUdata || form == kFormSdata || form == kFormImplicitConst;
}

// Half open: `end` is the first address after the code, so adjacent ranges do not both claim an
// address and a range with start equal to end covers nothing.
struct Range {
  uint64_t start;
  uint64_t end;
};

bool Covers(const std::vector<Range>& ranges, uint64_t address) {
  for (const Range& range : ranges) {
    if (address >= range.start && address < range.end) return true;
  }
  return false;
}

struct LineRow {
  uint64_t address;
  uint32_t file;
  uint32_t line;
};

// One contiguous run of code. `end` comes from the end-of-sequence opcode, and without it the last
// row would seem to reach on without limit. ReadLineTable stores only sequences that have rows,
// which RowAt relies on.
struct LineSequence {
  std::vector<LineRow> rows;
  uint64_t end = 0;
};

struct LineTable {
  std::vector<std::string> files;  // by the program's own file numbers
  std::vector<LineSequence> sequences;
};

// The part of an entry that naming and chains need.
struct Entry {
  uint64_t offset = 0;  // in .debug_info
  uint16_t tag = 0;
  // Index into the entries of the same unit, -1 at the top. An index stays right while the vector
  // grows, where a pointer would not.
  int parent = -1;
  const char* name = nullptr;
  const char* linkage_name = nullptr;
  uint64_t origin = 0;  // abstract origin or the declaration it completes, a .debug_info offset; 0 for none
  uint32_t call_file = 0;
  uint32_t call_line = 0;
  // Kept apart from the number because file 0 is a real file in DWARF 5, so 0 cannot stand for an
  // absent attribute.
  bool has_call_file = false;
  std::vector<Range> ranges;
};

// A name that is already absolute is kept, in Unix or Windows form: "/src" and "a/b.cc" give
// "/src/a/b.cc", while "D:/y.cc" stays as it is under any directory. An empty name stays empty,
// which FileName later treats as no file.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (name.empty() || directory.empty()) return name;
  const bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
  if (absolute) return name;
  const char last = directory.back();
  return last == '/' || last == '\\' ? directory + name : directory + "/" + name;
}

}  // namespace

struct DwarfReader::Sections {
  Span info, abbrev, line, str, line_str, str_offsets, addr, ranges, rnglists;
  // The image's linked base: DWARF names addresses as linked.
  uint64_t image_base = 0;
  std::map<uint64_t, AbbreviationTable> abbreviations;  // by offset in .debug_abbrev

  // Units may share a table, so each is parsed once per offset. The returned reference stays valid
  // when later calls add tables, since std::map does not move its elements.
  const AbbreviationTable& AbbreviationsAt(uint64_t offset) {
    auto found = abbreviations.find(offset);
    if (found != abbreviations.end()) return found->second;
    // The slot is made before parsing, so an offset outside the section also leaves an empty table
    // behind. ReadEntry then finds no code in it and reports the entry as unreadable.
    AbbreviationTable& table = abbreviations[offset];
    if (offset > abbrev.size) return table;
    Cursor cursor(abbrev, static_cast<size_t>(offset));
    for (;;) {
      const uint64_t code = cursor.Uleb();
      if (code == 0 || cursor.bad()) break;
      Abbreviation entry;
      entry.tag = static_cast<uint16_t>(cursor.Uleb());
      entry.has_children = cursor.U8() != 0;
      for (;;) {
        AttributeEncoding encoding;
        encoding.name = static_cast<uint16_t>(cursor.Uleb());
        encoding.form = static_cast<uint16_t>(cursor.Uleb());
        // The constant follows the form inside .debug_abbrev and has to be consumed here, or the
        // next name and form would be read from the middle of it.
        encoding.implicit_const = encoding.form == kFormImplicitConst ? cursor.Sleb() : 0;
        // A pair of zeros ends the list; one zero alone does not.
        if (cursor.bad() || (encoding.name == 0 && encoding.form == 0)) break;
        entry.attributes.push_back(encoding);
      }
      // A record cut off by the end of the section is dropped, since an incomplete attribute list
      // would misplace the reads of the entries that use it.
      if (cursor.bad()) break;
      table[code] = std::move(entry);
    }
    return table;
  }
};

// The header fields and bases are filled by ReadUnitHeader; `entries` and `lines` stay empty until
// FramesAt needs them. Offsets count from the start of .debug_info, not from the unit.
struct DwarfReader::Unit {
  uint64_t offset = 0;       // of its header in .debug_info
  uint64_t end = 0;          // of its last byte + 1
  uint64_t first_entry = 0;  // of its first entry
  uint16_t version = 0;
  uint8_t address_size = 4;
  bool wide = false;  // 64-bit DWARF
  uint64_t abbrev_offset = 0;
  uint64_t base_address = 0;
  uint64_t str_offsets_base = 0;
  uint64_t addr_base = 0;
  uint64_t rnglists_base = 0;
  std::optional<uint64_t> stmt_list;
  std::string comp_dir;
  std::vector<Range> ranges;

  // Separate from `entries` being empty, so a unit that yields no entries is not parsed again on
  // each lookup.
  bool parsed = false;
  // ParseEntries appends in reading order, which keeps the offsets ascending for the binary search
  // in FramesAt. Nothing is appended after that parse, so pointers to elements stay valid.
  std::vector<Entry> entries;  // by offset
  std::optional<LineTable> lines;
};

namespace {

using Sections = DwarfReader::Sections;
using Unit = DwarfReader::Unit;

// Reads one attribute value of `form`; false when the form is unknown (the
// rest of the unit cannot be read then).
bool ReadValue(Cursor& cursor, const Unit& unit, uint16_t form, int64_t implicit_const,
               Value& value) {
  value.form = form;
  value.present = true;
  // Offsets into other sections are 4 bytes wide in 32-bit DWARF and 8 in 64-bit DWARF, whatever
  // the size of an address is.
  const size_t offset_size = unit.wide ? 8 : 4;
  switch (form) {
    case kFormAddr:
      value.number = cursor.Fixed(unit.address_size);
      return true;
    case kFormData1:
    case kFormRef1:
    case kFormFlag:
    case kFormStrx1:
    case kFormAddrx1:
      value.number = cursor.Fixed(1);
      return true;
    case kFormData2:
    case kFormRef2:
    case kFormStrx2:
    case kFormAddrx2:
      value.number = cursor.Fixed(2);
      return true;
    case kFormStrx3:
    case kFormAddrx3:
      value.number = cursor.Fixed(3);
      return true;
    case kFormData4:
    case kFormRef4:
    case kFormRefSup4:
    case kFormStrx4:
    case kFormAddrx4:
      value.number = cursor.Fixed(4);
      return true;
    case kFormData8:
    case kFormRef8:
    case kFormRefSig8:
    case kFormRefSup8:
      value.number = cursor.Fixed(8);
      return true;
    case kFormData16:
      // Too wide for `number`, which stays 0. The bytes are still passed over, as DWARF 5 file
      // tables use this form for MD5 sums.
      cursor.Skip(16);
      return true;
    case kFormSdata:
      value.number = static_cast<uint64_t>(cursor.Sleb());
      return true;
    case kFormUdata:
    case kFormRefUdata:
    case kFormStrx:
    case kFormAddrx:
    case kFormLoclistx:
    case kFormRnglistx:
    case kFormGnuAddrIndex:
    case kFormGnuStrIndex:
      value.number = cursor.Uleb();
      return true;
    case kFormString:
      value.text = cursor.String();
      return true;
    case kFormStrp:
    case kFormLineStrp:
    case kFormSecOffset:
    case kFormStrpSup:
    case kFormGnuRefAlt:
    case kFormGnuStrpAlt:
      value.number = cursor.Fixed(offset_size);
      return true;
    case kFormRefAddr:
      // DWARF 2 wrote an address-sized reference.
      value.number = cursor.Fixed(unit.version <= 2 ? unit.address_size : offset_size);
      return true;
    case kFormFlagPresent:
      value.number = 1;
      return true;
    case kFormImplicitConst:
      value.number = static_cast<uint64_t>(implicit_const);
      return true;
    case kFormBlock1:
      // The argument is read first and moves the cursor past the length, so Skip starts at the
      // block's contents. The other block forms work the same way.
      cursor.Skip(cursor.Fixed(1));
      return true;
    case kFormBlock2:
      cursor.Skip(cursor.Fixed(2));
      return true;
    case kFormBlock4:
      cursor.Skip(cursor.Fixed(4));
      return true;
    case kFormBlock:
    case kFormExprloc:
      cursor.Skip(cursor.Uleb());
      return true;
    case kFormIndirect: {
      const auto actual = static_cast<uint16_t>(cursor.Uleb());
      // An indirect form naming itself again is refused, which limits the recursion to one level
      // however the data looks.
      if (actual == kFormIndirect) return false;
      return ReadValue(cursor, unit, actual, 0, value);
    }
    default:
      return false;
  }
}

// Null means no usable text: an absent attribute, a form that is no string, or an offset or index
// outside its section. Callers take all of these as having no name.
const char* Text(const Sections& sections, const Unit& unit, const Value& value) {
  if (!value.present) return nullptr;
  switch (value.form) {
    case kFormString:
      return value.text;
    case kFormStrp:
      return StringAt(sections.str, value.number);
    case kFormLineStrp:
      return StringAt(sections.line_str, value.number);
    case kFormStrx:
    case kFormStrx1:
    case kFormStrx2:
    case kFormStrx3:
    case kFormStrx4:
    case kFormGnuStrIndex: {
      const size_t offset_size = unit.wide ? 8 : 4;
      // An index goes through two sections. With a base of 8, 32-bit offsets and index 3, the 4
      // bytes at 8 + 3 * 4 = 20 of .debug_str_offsets give the place of the string in .debug_str.
      Cursor cursor(sections.str_offsets,
                    static_cast<size_t>(unit.str_offsets_base + value.number * offset_size));
      const uint64_t offset = cursor.Fixed(offset_size);
      return cursor.bad() ? nullptr : StringAt(sections.str, offset);
    }
    default:
      return nullptr;
  }
}

std::optional<uint64_t> Address(const Sections& sections, const Unit& unit, const Value& value) {
  if (!value.present) return std::nullopt;
  switch (value.form) {
    case kFormAddr:
      return value.number;
    case kFormAddrx:
    case kFormAddrx1:
    case kFormAddrx2:
    case kFormAddrx3:
    case kFormAddrx4:
    case kFormGnuAddrIndex: {
      // Slots are as wide as an address: with addr_base 8, 8-byte addresses and index 2, the
      // address is read at 8 + 2 * 8 = 24 of .debug_addr.
      Cursor cursor(sections.addr,
                    static_cast<size_t>(unit.addr_base + value.number * unit.address_size));
      const uint64_t address = cursor.Fixed(unit.address_size);
      if (cursor.bad()) return std::nullopt;
      return address;
    }
    default:
      return std::nullopt;
  }
}

// A reference as an offset into .debug_info; 0 for forms that point
// elsewhere (type units, supplementary files).
uint64_t Reference(const Unit& unit, const Value& value) {
  switch (value.form) {
    case kFormRef1:
    case kFormRef2:
    case kFormRef4:
    case kFormRef8:
    case kFormRefUdata:
      // These forms count from the unit's header: in a unit at 0x100, a reference of 0x2d names
      // the entry at 0x12d. kFormRefAddr already counts from the section start and can reach other
      // units. Zero is free to mean none, since offset 0 holds a unit header and no entry.
      return unit.offset + value.number;
    case kFormRefAddr:
      return value.number;
    default:
      return 0;
  }
}

// Range lists store bare indexes with no form, so the index is dressed up as a kFormAddrx value to
// share the lookup in Address.
std::optional<uint64_t> IndexedAddress(const Sections& sections, const Unit& unit,
                                       uint64_t index) {
  Value value;
  value.form = kFormAddrx;
  value.number = index;
  value.present = true;
  return Address(sections, unit, value);
}

// Ranges of DWARF 5 (.debug_rnglists) from `offset`.
std::vector<Range> RangeList5(const Sections& sections, const Unit& unit, uint64_t offset) {
  std::vector<Range> ranges;
  Cursor cursor(sections.rnglists, static_cast<size_t>(offset));
  // Offset pairs count from the unit's low pc until an entry in the list names another base, so
  // the unit's base_address must be set before its own range list is read.
  uint64_t base = unit.base_address;
  while (!cursor.AtEnd()) {
    const uint8_t kind = cursor.U8();
    if (kind == kRleEndOfList) break;
    switch (kind) {
      case kRleBaseAddressx:
        base = IndexedAddress(sections, unit, cursor.Uleb()).value_or(0);
        break;
      case kRleStartxEndx: {
        // Both indexes are read before either is tested, so a failed lookup loses this range but
        // leaves the cursor at the next entry.
        auto start = IndexedAddress(sections, unit, cursor.Uleb());
        auto end = IndexedAddress(sections, unit, cursor.Uleb());
        if (start && end) ranges.push_back({*start, *end});
        break;
      }
      case kRleStartxLength: {
        auto start = IndexedAddress(sections, unit, cursor.Uleb());
        const uint64_t length = cursor.Uleb();
        if (start) ranges.push_back({*start, *start + length});
        break;
      }
      case kRleOffsetPair: {
        const uint64_t start = cursor.Uleb();
        const uint64_t end = cursor.Uleb();
        ranges.push_back({base + start, base + end});
        break;
      }
      case kRleBaseAddress:
        base = cursor.Fixed(unit.address_size);
        break;
      case kRleStartEnd: {
        const uint64_t start = cursor.Fixed(unit.address_size);
        const uint64_t end = cursor.Fixed(unit.address_size);
        ranges.push_back({start, end});
        break;
      }
      case kRleStartLength: {
        const uint64_t start = cursor.Fixed(unit.address_size);
        const uint64_t length = cursor.Uleb();
        ranges.push_back({start, start + length});
        break;
      }
      default:
        // The operands of an unknown kind have an unknown length, so nothing after it can be read;
        // the ranges found so far are kept.
        return ranges;
    }
  }
  return ranges;
}

// Ranges of DWARF 2 to 4 (.debug_ranges) from `offset`.
std::vector<Range> RangeList4(const Sections& sections, const Unit& unit, uint64_t offset) {
  std::vector<Range> ranges;
  Cursor cursor(sections.ranges, static_cast<size_t>(offset));
  // A start with all bits set, at the width of the unit's addresses, marks a new base instead of a
  // range.
  const uint64_t largest = unit.address_size == 8 ? ~uint64_t{0} : 0xffffffffu;
  uint64_t base = unit.base_address;
  while (!cursor.AtEnd()) {
    const uint64_t start = cursor.Fixed(unit.address_size);
    const uint64_t end = cursor.Fixed(unit.address_size);
    // A pair of zeros ends the list. A pair cut off by the end of the section is dropped too.
    if (cursor.bad() || (start == 0 && end == 0)) break;
    if (start == largest) {
      base = end;
      continue;
    }
    // With a base of 0x400000, the pair 0x10 and 0x30 becomes 0x400010 to 0x400030.
    ranges.push_back({base + start, base + end});
  }
  return ranges;
}

// The code an entry covers, from its low and high pc or its range list.
std::vector<Range> EntryRanges(const Sections& sections, const Unit& unit, const Value& low,
                               const Value& high, const Value& ranges) {
  // The list wins when there is a low pc as well: beside a range list, a unit's low pc serves as
  // the base for offsets and not as the start of its code.
  if (ranges.present) {
    uint64_t offset = ranges.number;
    if (ranges.form == kFormRnglistx) {
      const size_t offset_size = unit.wide ? 8 : 4;
      Cursor cursor(sections.rnglists,
                    static_cast<size_t>(unit.rnglists_base + ranges.number * offset_size));
      // The table of offsets begins at the base, and its values count from the base as well. With
      // base 12, index 1 and 32-bit offsets, the value at 16 is read and added to 12.
      offset = unit.rnglists_base + cursor.Fixed(offset_size);
      if (cursor.bad()) return {};
    }
    return unit.version >= 5 ? RangeList5(sections, unit, offset)
                             : RangeList4(sections, unit, offset);
  }
  std::optional<uint64_t> start = Address(sections, unit, low);
  if (!start || !high.present) return {};
  uint64_t end = 0;
  if (IsDataForm(high.form)) {
    // A low pc of 0x1000 with a constant 0x20 ends at 0x1020, the same as a high pc given as the
    // address 0x1020.
    end = *start + high.number;
  } else {
    std::optional<uint64_t> absolute = Address(sections, unit, high);
    if (!absolute) return {};
    end = *absolute;
  }
  // Drops empty code and also a length so large that the sum wrapped around.
  if (end <= *start) return {};
  return {{*start, end}};
}

// The attributes of one entry that the reader keeps.
struct EntryValues {
  Value name, linkage_name, low, high, ranges, origin, declaration_of, call_file, call_line,
      stmt_list, comp_dir, str_offsets_base, addr_base, rnglists_base;
};

// Reads the entry at the cursor; false at a null entry (end of siblings)
// or when the entry cannot be read (`cursor.bad()` or an unknown form).
bool ReadEntry(Cursor& cursor, const AbbreviationTable& table, const Unit& unit,
               const Abbreviation** abbreviation, EntryValues& values, bool* readable) {
  *readable = true;
  // An entry opens with its abbreviation code. Code 0 is the null entry, for which the result is
  // false while `readable` stays true; ParseEntries uses that difference to tell the end of a
  // sibling list from damage.
  const uint64_t code = cursor.Uleb();
  if (cursor.bad()) {
    *readable = false;
    return false;
  }
  if (code == 0) return false;
  auto found = table.find(code);
  if (found == table.end()) {
    *readable = false;
    return false;
  }
  *abbreviation = &found->second;
  for (const AttributeEncoding& encoding : found->second.attributes) {
    Value value;
    // One value of unknown length hides the start of the next, so the whole entry is given up and
    // not just this attribute.
    if (!ReadValue(cursor, unit, encoding.form, encoding.implicit_const, value) || cursor.bad()) {
      *readable = false;
      return false;
    }
    switch (encoding.name) {
      case kAtName:
        values.name = value;
        break;
      case kAtLinkageName:
      case kAtMipsLinkageName:
        values.linkage_name = value;
        break;
      case kAtLowPc:
        values.low = value;
        break;
      case kAtHighPc:
        values.high = value;
        break;
      case kAtRanges:
        values.ranges = value;
        break;
      case kAtAbstractOrigin:
        values.origin = value;
        break;
      case kAtDeclarationOf:
        values.declaration_of = value;
        break;
      case kAtCallFile:
        values.call_file = value;
        break;
      case kAtCallLine:
        values.call_line = value;
        break;
      case kAtStmtList:
        values.stmt_list = value;
        break;
      case kAtCompDir:
        values.comp_dir = value;
        break;
      case kAtStrOffsetsBase:
        values.str_offsets_base = value;
        break;
      case kAtAddrBase:
        values.addr_base = value;
        break;
      case kAtRnglistsBase:
        values.rnglists_base = value;
        break;
      default:
        break;
    }
  }
  return true;
}

// The header of the unit at `offset` and its first entry's attributes
// (what it covers, its line program, its bases). Null when the header
// cannot be read; `next` is then left alone.
std::unique_ptr<Unit> ReadUnitHeader(Sections& sections, uint64_t offset, uint64_t* next) {
  Cursor cursor(sections.info, static_cast<size_t>(offset));
  auto unit = std::make_unique<Unit>();
  unit->offset = offset;
  const uint64_t length = cursor.Length(&unit->wide);
  // Subtracting the offset from the size avoids an overflow that adding a damaged length could
  // cause. The length counts from after its own field: a 32-bit unit at 0 with length 100 ends at
  // 104.
  if (cursor.bad() || length > sections.info.size - cursor.offset()) return nullptr;
  unit->end = cursor.offset() + length;
  *next = unit->end;
  unit->version = cursor.U16();
  // `next` is already set here, so IndexUnits can step over a unit of an unsupported version or
  // kind and go on with the one behind it.
  if (unit->version < 2 || unit->version > 5) return nullptr;
  const size_t offset_size = unit->wide ? 8 : 4;
  if (unit->version >= 5) {
    const uint8_t type = cursor.U8();
    // DWARF 5 puts the address size before the abbreviation offset and older versions put it
    // after, hence the two branches.
    unit->address_size = cursor.U8();
    unit->abbrev_offset = cursor.Fixed(offset_size);
    // These kinds carry an 8-byte unit id in the header, which must be passed for first_entry to
    // be right.
    if (type == kUnitSkeleton || type == kUnitSplitCompile) cursor.Skip(8);
    if (type == kUnitType || type == kUnitSplitType) return nullptr;
    if (type != kUnitCompile && type != kUnitPartial && type != kUnitSkeleton &&
        type != kUnitSplitCompile) {
      return nullptr;
    }
  } else {
    unit->abbrev_offset = cursor.Fixed(offset_size);
    unit->address_size = cursor.U8();
  }
  if (cursor.bad() || (unit->address_size != 4 && unit->address_size != 8)) return nullptr;
  unit->first_entry = cursor.offset();

  const AbbreviationTable& table = sections.AbbreviationsAt(unit->abbrev_offset);
  const Abbreviation* abbreviation = nullptr;
  EntryValues values;
  bool readable = true;
  // The unit is returned even when its first entry cannot be read. Having no ranges, it is never
  // chosen for an address.
  if (!ReadEntry(cursor, table, *unit, &abbreviation, values, &readable)) return unit;
  // The bases come first, since the directory, the low pc and the ranges below may be indexes that
  // Text, Address and EntryRanges resolve through them. base_address is likewise set before
  // EntryRanges, which starts its range lists from it.
  if (values.str_offsets_base.present) unit->str_offsets_base = values.str_offsets_base.number;
  if (values.addr_base.present) unit->addr_base = values.addr_base.number;
  if (values.rnglists_base.present) unit->rnglists_base = values.rnglists_base.number;
  if (values.stmt_list.present) unit->stmt_list = values.stmt_list.number;
  if (const char* dir = Text(sections, *unit, values.comp_dir)) unit->comp_dir = dir;
  unit->base_address = Address(sections, *unit, values.low).value_or(0);
  unit->ranges = EntryRanges(sections, *unit, values.low, values.high, values.ranges);
  return unit;
}

void ParseEntries(Sections& sections, Unit& unit) {
  // Set before the work, so a unit that breaks off halfway keeps the entries it has and is not
  // tried again.
  unit.parsed = true;
  const AbbreviationTable& table = sections.AbbreviationsAt(unit.abbrev_offset);
  // The span keeps the section's start and is cut at the unit's end: cursor offsets are then
  // .debug_info offsets as they stand, and a damaged entry cannot run on into the next unit.
  Span bounded{sections.info.data, static_cast<size_t>(unit.end)};
  Cursor cursor(bounded, static_cast<size_t>(unit.first_entry));
  std::vector<int> parents;  // the open entries with children
  while (!cursor.AtEnd()) {
    const uint64_t offset = cursor.offset();
    const Abbreviation* abbreviation = nullptr;
    EntryValues values;
    bool readable = true;
    if (!ReadEntry(cursor, table, unit, &abbreviation, values, &readable)) {
      if (!readable) return;
      // A null entry closes the children of the innermost open entry. With nothing open it is
      // padding at the end of the unit and is passed over.
      if (!parents.empty()) parents.pop_back();
      continue;
    }
    Entry entry;
    entry.offset = offset;
    entry.tag = abbreviation->tag;
    entry.parent = parents.empty() ? -1 : parents.back();
    entry.name = Text(sections, unit, values.name);
    entry.linkage_name = Text(sections, unit, values.linkage_name);
    entry.origin = values.origin.present          ? Reference(unit, values.origin)
                   : values.declaration_of.present ? Reference(unit, values.declaration_of)
                                                  : 0;
    if (values.call_file.present) {
      entry.has_call_file = true;
      entry.call_file = static_cast<uint32_t>(values.call_file.number);
    }
    if (values.call_line.present) entry.call_line = static_cast<uint32_t>(values.call_line.number);
    if (entry.tag == kTagSubprogram || entry.tag == kTagInlinedSubroutine ||
        entry.tag == kTagLexicalBlock) {
      entry.ranges = EntryRanges(sections, unit, values.low, values.high, values.ranges);
    }
    unit.entries.push_back(std::move(entry));
    // The flag, and not the presence of children, decides this: an entry that announces children
    // is closed by a null entry even if it has none. Pushing it after push_back makes the index
    // that of the entry just stored.
    if (abbreviation->has_children) parents.push_back(static_cast<int>(unit.entries.size() - 1));
  }
}

// One file name of a DWARF 5 line header, by its entry format.
bool ReadFileEntry5(Cursor& cursor, const Sections& sections, const Unit& unit,
                    const std::vector<std::pair<uint16_t, uint16_t>>& format, std::string* path,
                    uint64_t* directory) {
  // The format lists which contents each record holds and in which form. Contents other than path
  // and directory are still read, to bring the cursor to the next record.
  for (const auto& [content, form] : format) {
    Value value;
    if (!ReadValue(cursor, unit, form, 0, value) || cursor.bad()) return false;
    if (content == kLnctPath) {
      const char* text = Text(sections, unit, value);
      *path = text != nullptr ? text : "";
    } else if (content == kLnctDirectoryIndex) {
      *directory = value.number;
    }
  }
  return true;
}

// Reads the header's directory and file tables, then runs the line program to rebuild its rows. A
// header that cannot be used gives an empty table, for which later lookups find no row and no
// file.
LineTable ReadLineTable(const Sections& sections, const Unit& unit, uint64_t offset) {
  LineTable table;
  Cursor cursor(sections.line, static_cast<size_t>(offset));
  bool wide = false;
  const uint64_t length = cursor.Length(&wide);
  if (cursor.bad() || length > sections.line.size - cursor.offset()) return table;
  const size_t end = cursor.offset() + static_cast<size_t>(length);
  const uint16_t version = cursor.U16();
  if (version < 2 || version > 5) return table;
  // The header's forms are read with its own offset size and the unit's
  // string bases.
  Unit header_unit;
  header_unit.offset = unit.offset;
  header_unit.version = unit.version;
  header_unit.address_size = unit.address_size;
  header_unit.str_offsets_base = unit.str_offsets_base;
  header_unit.wide = wide;
  if (version >= 5) {
    header_unit.address_size = cursor.U8();
    cursor.U8();  // segment selector size
  }
  const uint64_t header_length = cursor.Fixed(wide ? 8 : 4);
  // Taken right after the length field, where the header length starts to count. The program is
  // found by this and not by where the file tables end, so unknown data at the end of the header
  // does no harm.
  const size_t program = cursor.offset() + static_cast<size_t>(header_length);
  const uint8_t min_instruction_length = cursor.U8();
  if (version >= 4) cursor.U8();  // maximum operations per instruction (VLIW only)
  cursor.U8();                    // default is_stmt
  const auto line_base = static_cast<int8_t>(cursor.U8());
  const uint8_t line_range = cursor.U8();
  const uint8_t opcode_base = cursor.U8();
  std::vector<uint8_t> opcode_lengths;
  // Lengths exist for opcodes 1 to opcode_base - 1, so the one for opcode n sits at index n - 1.
  for (int i = 1; i < opcode_base; ++i) opcode_lengths.push_back(cursor.U8());
  // line_range divides below, so 0 must be refused here.
  if (cursor.bad() || line_range == 0 || program > end) return table;

  std::vector<std::string> directories;
  if (version >= 5) {
    auto read_format = [&]() {
      std::vector<std::pair<uint16_t, uint16_t>> format;
      const uint8_t count = cursor.U8();
      for (uint8_t i = 0; i < count && !cursor.bad(); ++i) {
        const auto content = static_cast<uint16_t>(cursor.Uleb());
        const auto form = static_cast<uint16_t>(cursor.Uleb());
        format.emplace_back(content, form);
      }
      return format;
    };
    const auto directory_format = read_format();
    const uint64_t directory_count = cursor.Uleb();
    for (uint64_t i = 0; i < directory_count && !cursor.bad(); ++i) {
      std::string path;
      uint64_t unused = 0;
      if (!ReadFileEntry5(cursor, sections, header_unit, directory_format, &path, &unused)) break;
      // Directory 0 is the compilation directory and the others are relative to it. With "/b" as
      // entry 0 and "src" as entry 1, a file "x.cc" in directory 1 becomes "/b/src/x.cc".
      directories.push_back(i == 0 ? JoinPath(unit.comp_dir, path)
                                   : JoinPath(directories.empty() ? unit.comp_dir : directories[0],
                                              path));
    }
    const auto file_format = read_format();
    const uint64_t file_count = cursor.Uleb();
    for (uint64_t i = 0; i < file_count && !cursor.bad(); ++i) {
      std::string path;
      uint64_t directory = 0;
      if (!ReadFileEntry5(cursor, sections, header_unit, file_format, &path, &directory)) break;
      table.files.push_back(
          JoinPath(directory < directories.size() ? directories[directory] : unit.comp_dir, path));
    }
  } else {
    // Before DWARF 5 directory 0 is implied and the listed ones start at 1, so the compilation
    // directory takes the first slot. An empty string ends each of the two lists below.
    directories.push_back(unit.comp_dir);
    for (;;) {
      const char* path = cursor.String();
      if (path == nullptr || *path == '\0') break;
      directories.push_back(JoinPath(unit.comp_dir, path));
    }
    // File numbers start at 1 before DWARF 5.
    table.files.emplace_back();
    for (;;) {
      const char* path = cursor.String();
      if (path == nullptr || *path == '\0') break;
      const uint64_t directory = cursor.Uleb();
      cursor.Uleb();  // modification time
      cursor.Uleb();  // length
      table.files.push_back(
          JoinPath(directory < directories.size() ? directories[directory] : unit.comp_dir, path));
    }
  }

  Span program_span{sections.line.data, end};
  Cursor op(program_span, program);
  uint64_t address = 0;
  uint32_t file = 1;
  // Signed and wide, since an advance may take the line below zero for a while; emit stores such a
  // line as 0.
  int64_t line = 1;
  LineSequence sequence;
  auto emit = [&]() {
    sequence.rows.push_back({address, file, static_cast<uint32_t>(line < 0 ? 0 : line)});
  };
  auto reset = [&]() {
    address = 0;
    file = 1;
    line = 1;
  };
  while (!op.AtEnd()) {
    const uint8_t opcode = op.U8();
    if (opcode >= opcode_base) {
      const uint8_t adjusted = opcode - opcode_base;
      // A special opcode moves address and line at once and adds a row. With opcode_base 13,
      // line_base -5 and line_range 14, opcode 75 gives 62: the address moves by 62 / 14 = 4
      // instructions and the line by -5 + 62 % 14 = 1.
      address += static_cast<uint64_t>(adjusted / line_range) * min_instruction_length;
      line += line_base + adjusted % line_range;
      emit();
      continue;
    }
    switch (opcode) {
      case 0: {
        const uint64_t size = op.Uleb();
        const size_t start = op.offset();
        const uint8_t extended = size == 0 ? 0 : op.U8();
        if (extended == kLneEndSequence) {
          // The address here is the first one after the code, so it becomes the end and not a row.
          // A sequence without rows is dropped, because RowAt looks at the first row unasked.
          sequence.end = address;
          if (!sequence.rows.empty()) table.sequences.push_back(std::move(sequence));
          sequence = LineSequence();
          reset();
        } else if (extended == kLneSetAddress) {
          address = op.Fixed(static_cast<size_t>(size - 1));
        } else if (extended == kLneDefineFile) {
          const char* path = op.String();
          const uint64_t directory = op.Uleb();
          if (path != nullptr) {
            table.files.push_back(JoinPath(
                directory < directories.size() ? directories[directory] : unit.comp_dir, path));
          }
        }
        // Whatever the extended opcode read, the next one starts after it.
        Cursor after(program_span, start);
        after.Skip(size);
        // A size that leaves the program ends the parse. Only finished sequences are returned, as
        // rows without an end address would cover an unknown stretch.
        if (after.bad()) return table;
        op = after;
        break;
      }
      case kLnsCopy:
        emit();
        break;
      case kLnsAdvancePc:
        address += op.Uleb() * min_instruction_length;
        break;
      case kLnsAdvanceLine:
        line += op.Sleb();
        break;
      case kLnsSetFile:
        file = static_cast<uint32_t>(op.Uleb());
        break;
      case kLnsConstAddPc:
        // Advances the address as special opcode 255 would, without touching the line or adding a
        // row. With opcode_base 13 and line_range 14 that is 242 / 14 = 17 instructions.
        address += uint64_t{(255u - opcode_base) / line_range} * min_instruction_length;
        break;
      case kLnsFixedAdvancePc:
        // The one advance that is not scaled by the minimum instruction length.
        address += op.U16();
        break;
      default:
        // Opcodes whose effect is not tracked still have operands. The header tells how many, each
        // a LEB128 number, so they can be passed without being understood.
        for (uint8_t i = 0; i < opcode_lengths[opcode - 1]; ++i) op.Uleb();
        break;
    }
  }
  return table;
}

// Null for a number outside the table and for an empty name, such as the placeholder at 0 before
// DWARF 5. The pointer is into the table and lives as long as it does.
const std::string* FileName(const LineTable& table, uint32_t file) {
  if (file >= table.files.size() || table.files[file].empty()) return nullptr;
  return &table.files[file];
}

// The row that holds `address`: the last row at or before it in the
// sequence that covers it.
const LineRow* RowAt(const LineTable& table, uint64_t address) {
  for (const LineSequence& sequence : table.sequences) {
    if (address < sequence.rows.front().address || address >= sequence.end) continue;
    // Finds the first row beyond the address and steps back one. With rows at 0x10, 0x18 and 0x20,
    // address 0x1a finds 0x20 and returns the row at 0x18. The search needs rows in ascending
    // order, as DWARF demands within a sequence; among rows at one address the last wins.
    auto after = std::upper_bound(
        sequence.rows.begin(), sequence.rows.end(), address,
        [](uint64_t a, const LineRow& row) { return a < row.address; });
    if (after != sequence.rows.begin()) return &*(after - 1);
  }
  return nullptr;
}

}  // namespace

DwarfReader::DwarfReader(std::unique_ptr<Sections> sections) : sections_(std::move(sections)) {}
// Defined here, where Sections and Unit are complete types, as the unique_ptr members need that to
// delete them.
DwarfReader::~DwarfReader() = default;

std::unique_ptr<DwarfReader> DwarfReader::FromImage(const PeImage& image, const uint8_t* data,
                                                    size_t size) {
  auto sections = std::make_unique<Sections>();
  auto take = [&](const char* name) {
    SectionBytes bytes = SectionNamed(image, data, size, name);
    return Span{bytes.data, bytes.size};
  };
  sections->info = take(".debug_info");
  sections->abbrev = take(".debug_abbrev");
  // Only these two are required, since no entry can be decoded without them. With any other
  // section empty, reads from it fail and just the names, lines or ranges that depend on it are
  // lacking.
  if (sections->info.size == 0 || sections->abbrev.size == 0) return nullptr;
  sections->line = take(".debug_line");
  sections->str = take(".debug_str");
  sections->line_str = take(".debug_line_str");
  sections->str_offsets = take(".debug_str_offsets");
  sections->addr = take(".debug_addr");
  sections->ranges = take(".debug_ranges");
  sections->rnglists = take(".debug_rnglists");
  sections->image_base = image.image_base;
  std::unique_ptr<DwarfReader> reader(new DwarfReader(std::move(sections)));
  // Has to run before the first FramesAt, which finds both units and references through units_.
  reader->IndexUnits();
  return reader;
}

void DwarfReader::IndexUnits() {
  uint64_t offset = 0;
  while (offset < sections_->info.size) {
    uint64_t next = offset;
    std::unique_ptr<Unit> unit = ReadUnitHeader(*sections_, offset, &next);
    // The header's length could not be read or used, so the start of the next unit is unknown.
    // Stopping here also keeps the loop from standing still.
    if (next <= offset) break;
    if (unit) units_.push_back(std::move(unit));
    offset = next;
  }
}

// The first match wins. A unit without ranges never matches an address, though references can
// still lead to its entries.
DwarfReader::Unit* DwarfReader::UnitAt(uint64_t address) {
  for (const std::unique_ptr<Unit>& unit : units_) {
    if (Covers(unit->ranges, address)) return unit.get();
  }
  return nullptr;
}

namespace {

// An entry together with its unit, since `parent` is an index that means something only within
// that unit's entries.
struct Located {
  Unit* unit = nullptr;
  const Entry* entry = nullptr;
};

}  // namespace

// The address has to be as linked, since it is compared with the DWARF ranges unchanged. The
// result runs from the innermost inlined call out to the function that holds it, and is empty when
// no unit covers the address.
std::vector<SourceFrame> DwarfReader::FramesAt(uint64_t address) {
  std::vector<SourceFrame> frames;
  Unit* unit = UnitAt(address);
  if (unit == nullptr) return frames;
  if (!unit->parsed) ParseEntries(*sections_, *unit);
  // Kept even when the table comes out empty, so a damaged line program is read once. A unit
  // without a statement list has no line table.
  if (!unit->lines && unit->stmt_list) {
    unit->lines = ReadLineTable(*sections_, *unit, *unit->stmt_list);
  }

  // An entry by its .debug_info offset, in whichever unit holds it.
  auto find = [this](uint64_t offset) -> Located {
    for (const std::unique_ptr<Unit>& holder : units_) {
      if (offset < holder->first_entry || offset >= holder->end) continue;
      // A reference may lead into a unit that no address lookup has touched yet, so it is parsed
      // here on demand.
      if (!holder->parsed) ParseEntries(*sections_, *holder);
      auto at = std::lower_bound(holder->entries.begin(), holder->entries.end(), offset,
                                 [](const Entry& e, uint64_t o) { return e.offset < o; });
      // The reference must hit the start of an entry exactly; one into the middle of an entry or
      // of an unread part of the unit finds nothing.
      if (at == holder->entries.end() || at->offset != offset) return Located();
      return {holder.get(), &*at};
    }
    return Located();
  };
  // Its readable name: the linkage name demangled, or its name qualified by
  // the namespaces and classes around it, through origins and declarations.
  auto name_of = [&](Located located) {
    for (int step = 0; located.entry != nullptr && step < kLongestOriginChain; ++step) {
      const Entry& entry = *located.entry;
      // Preferred because a mangled name already holds the scopes and parameter types, which a
      // plain name lacks.
      if (entry.linkage_name != nullptr) return Demangle(entry.linkage_name);
      // A plain name is used only at the end of the chain. An out-of-line definition often lies
      // outside its class, so scopes taken from its own parents could miss the class; the
      // declaration it refers to lies inside it.
      if (entry.origin == 0 && entry.name != nullptr) {
        std::string name = entry.name;
        for (int parent = entry.parent; parent >= 0;
             parent = located.unit->entries[parent].parent) {
          const Entry& scope = located.unit->entries[parent];
          const bool named_scope = scope.tag == kTagNamespace || scope.tag == kTagClass ||
                                   scope.tag == kTagStructure || scope.tag == kTagUnion;
          // Walking outwards, each scope goes in front: "Run" inside class Task inside namespace
          // app becomes "Task::Run" and then "app::Task::Run". Unnamed scopes add nothing.
          if (named_scope && scope.name != nullptr) name = std::string(scope.name) + "::" + name;
        }
        return name;
      }
      if (entry.origin == 0) break;
      located = find(entry.origin);
    }
    // Reached when the chain breaks, runs too long or ends without a name; the frame is then kept
    // with an empty function.
    return std::string();
  };

  // The innermost entry that covers the address, then its enclosing ones.
  int innermost = -1;
  // The whole list is scanned without stopping at the first match: a parent is stored before its
  // children, so the last match is the deepest.
  for (size_t i = 0; i < unit->entries.size(); ++i) {
    const Entry& entry = unit->entries[i];
    if ((entry.tag == kTagSubprogram || entry.tag == kTagInlinedSubroutine) &&
        Covers(entry.ranges, address)) {
      innermost = static_cast<int>(i);  // later entries lie deeper or after
    }
  }
  const LineTable* lines = unit->lines ? &*unit->lines : nullptr;
  const LineRow* row = lines ? RowAt(*lines, address) : nullptr;
  // Holds the place for the next frame to be pushed: first the line of the address itself, later
  // the line of a call.
  SourceFrame frame;
  if (row != nullptr) {
    if (const std::string* file = FileName(*lines, row->file)) {
      frame.file = *file;
      frame.line = row->line;
    }
  }
  for (int at = innermost; at >= 0; at = unit->entries[at].parent) {
    const Entry& entry = unit->entries[at];
    if (entry.tag != kTagSubprogram && entry.tag != kTagInlinedSubroutine) continue;
    // An enclosing function that does not cover the address gets no frame, and the pending place
    // passes on to the next one out.
    if (!Covers(entry.ranges, address)) continue;
    frame.function = name_of({unit, &entry});
    for (const Range& range : entry.ranges) {
      // A function may have several ranges; the start taken is that of the piece holding the
      // address, not the lowest one.
      if (address >= range.start && address < range.end) frame.function_start = range.start;
    }
    frames.push_back(frame);
    // A real function ends the chain, since whatever encloses it is scope and not a caller.
    if (entry.tag == kTagSubprogram) break;
    // The next frame out is at the line of this inlined call.
    frame = SourceFrame();
    if (lines != nullptr && entry.has_call_file) {
      if (const std::string* file = FileName(*lines, entry.call_file)) {
        frame.file = *file;
        frame.line = entry.call_line;
      }
    }
  }
  // The line table may know an address that no function entry covers; one frame with file and line
  // but no function is returned then.
  if (frames.empty() && !frame.file.empty()) frames.push_back(frame);
  return frames;
}

}  // namespace dump_reading
}  // namespace crash
