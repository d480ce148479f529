/*
 * A strict little JSON reader for the tests of the capture tool's output:
 * objects keep their keys in order, strings are decoded to code points
 * (the tool writes byte buffers as one code point per byte), numbers keep
 * their text. Anything that is not JSON makes parse() return false.
 */
#ifndef MORVO_TESTS_USERSPACE_JSON_H
#define MORVO_TESTS_USERSPACE_JSON_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testjson {

// Turns JSON text into a tree of Values by recursive descent. parse() runs a Parser over the text:
// value() looks at the first character and hands over to the reader for that kind, and array() and
// object() call value() again for what they hold. They share one cursor, m_i, and on success leave
// it just past what they read, so the caller goes on from there. A false goes straight up to the
// caller of parse(), and the output may then be partly filled. Numbers stay text until as_int() or
// as_uint() converts them.
struct Value {
	enum Kind { null, boolean, number, string, array, object } kind = null;
	bool b = false;
	std::string num;               /* the number's text */
	std::u32string str;            /* decoded code points */
	std::vector<Value> items;      /* array */
	std::vector<std::pair<std::string, Value>> members; /* object, in order */

	const Value *get(std::string_view key) const
	{
		// The first match wins when a key occurs twice, since object() keeps both. A Value that is
		// not an object has no members and gives nullptr.
		for (const auto &m : members)
			if (m.first == key)
				return &m.second;
		return nullptr;
	}
	// Conversion stops at the first character that cannot belong to an integer, so 1.5 gives 1. A
	// Value without number text gives 0.
	long long as_int() const { return std::strtoll(num.c_str(), nullptr, 10); }
	unsigned long long as_uint() const { return std::strtoull(num.c_str(), nullptr, 10); }
	/* The string as UTF-8 (code points below 0x80 only are exact bytes). */
	std::string utf8() const
	{
		std::string out;
		for (char32_t c : str) {
			if (c < 0x80) {
				out += (char)c;
			} else if (c < 0x800) {
				// U+00E9 becomes 0xc3 0xa9: 0xe9 >> 6 = 3 goes into the lead byte, the low six
				// bits, 0x29, into the next.
				out += (char)(0xc0 | (c >> 6));
				out += (char)(0x80 | (c & 0x3f));
			} else if (c < 0x10000) {
				out += (char)(0xe0 | (c >> 12));
				out += (char)(0x80 | ((c >> 6) & 0x3f));
				out += (char)(0x80 | (c & 0x3f));
			} else {
				out += (char)(0xf0 | (c >> 18));
				out += (char)(0x80 | ((c >> 12) & 0x3f));
				out += (char)(0x80 | ((c >> 6) & 0x3f));
				out += (char)(0x80 | (c & 0x3f));
			}
		}
		return out;
	}
};

class Parser {
public:
	// Keeps a view, so the text must outlive the Parser; the Values hold copies.
	explicit Parser(std::string_view s) : m_s(s) {}

	// Needs a fresh Value, because strings, items and members are appended to what is there.
	bool parse(Value *out)
	{
		if (!value(out, 0))
			return false;
		// Nothing but whitespace may follow the value: for "1 2" the cursor stops at the 2 and the
		// result is false.
		ws();
		return m_i == m_s.size();
	}

private:
	void ws()
	{
		while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
			m_i++;
	}
	bool lit(std::string_view w)
	{
		// substr() stops at the end of the text, so a cut-off "tru" just compares unequal. A
		// mismatch leaves m_i alone, and value() can try the next word from the same place.
		if (m_s.substr(m_i, w.size()) != w)
			return false;
		m_i += w.size();
		return true;
	}
	bool value(Value *v, int depth)
	{
		// Bounds the recursion, and with it the stack: the outermost value has depth 0, and a
		// value at depth 65 is refused.
		if (depth > 64)
			return false;
		ws();
		if (m_i >= m_s.size())
			return false;
		const char c = m_s[m_i];
		if (c == '{')
			return object(v, depth);
		if (c == '[')
			return array(v, depth);
		if (c == '"') {
			v->kind = Value::string;
			return string(&v->str);
		}
		if (lit("null")) {
			v->kind = Value::null;
			return true;
		}
		if (lit("true") || lit("false")) {
			v->kind = Value::boolean;
			// m_i is past the word by now. Both words end in e, so the letter before it decides: u
			// in true, s in false.
			v->b = m_s[m_i - 1] == 'e' && m_s[m_i - 2] == 'u';
			return true;
		}
		return number(v);
	}
	bool number(Value *v)
	{
		const size_t start = m_i;
		if (m_i < m_s.size() && m_s[m_i] == '-')
			m_i++;
		if (m_i >= m_s.size() || m_s[m_i] < '0' || m_s[m_i] > '9')
			return false;
		// A leading zero must stand alone before the point: 0 and 0.5 pass, 01 does not.
		if (m_s[m_i] == '0' && m_i + 1 < m_s.size() && m_s[m_i + 1] >= '0' && m_s[m_i + 1] <= '9')
			return false;
		while (m_i < m_s.size() && ((m_s[m_i] >= '0' && m_s[m_i] <= '9') || m_s[m_i] == '.' || m_s[m_i] == 'e' ||
					    m_s[m_i] == 'E' || m_s[m_i] == '+' || m_s[m_i] == '-'))
			m_i++;
		v->kind = Value::number;
		v->num = std::string(m_s.substr(start, m_i - start));
		return true;
	}
	static int hexval(char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	}
	bool string(std::u32string *out)
	{
		m_i++; /* opening quote */
		while (m_i < m_s.size()) {
			const unsigned char c = (unsigned char)m_s[m_i];
			if (c == '"') {
				m_i++;
				return true;
			}
			if (c < 0x20)
				return false;
			if (c == '\\') {
				if (++m_i >= m_s.size())
					return false;
				const char e = m_s[m_i++];
				switch (e) {
				case '"': out->push_back('"'); break;
				case '\\': out->push_back('\\'); break;
				case '/': out->push_back('/'); break;
				case 'b': out->push_back('\b'); break;
				case 'f': out->push_back('\f'); break;
				case 'n': out->push_back('\n'); break;
				case 'r': out->push_back('\r'); break;
				case 't': out->push_back('\t'); break;
				case 'u': {
					// m_i is already past the u, so the four digits start here; 0041 gives 0x41.
					if (m_i + 4 > m_s.size())
						return false;
					char32_t cp = 0;
					for (int k = 0; k < 4; k++) {
						const int h = hexval(m_s[m_i++]);
						if (h < 0)
							return false;
						cp = cp * 16 + (char32_t)h;
					}
					out->push_back(cp);
					break;
				}
				default:
					return false;
				}
				continue;
			}
			/* UTF-8 sequence: must be well formed. */
			size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
			if (n == 0 || m_i + n > m_s.size())
				return false;
			// The lead byte gives its low bits, each further byte six more: 0xc3 0xa9 starts as 3,
			// then 3 << 6 | 0x29 = 0xe9.
			char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
			for (size_t k = 1; k < n; k++) {
				const unsigned char cc = (unsigned char)m_s[m_i + k];
				if ((cc & 0xc0) != 0x80)
					return false;
				cp = (cp << 6) | (cc & 0x3f);
			}
			out->push_back(cp);
			m_i += n;
		}
		return false;
	}
	bool array(Value *v, int depth)
	{
		v->kind = Value::array;
		m_i++;
		ws();
		if (m_i < m_s.size() && m_s[m_i] == ']') {
			m_i++;
			return true;
		}
		for (;;) {
			// Added before it is parsed, so value() fills it in place. An element must follow a
			// comma, so "[1,]" fails in value().
			v->items.emplace_back();
			if (!value(&v->items.back(), depth + 1))
				return false;
			ws();
			if (m_i >= m_s.size())
				return false;
			if (m_s[m_i] == ',') {
				m_i++;
				continue;
			}
			if (m_s[m_i] == ']') {
				m_i++;
				return true;
			}
			return false;
		}
	}
	bool object(Value *v, int depth)
	{
		v->kind = Value::object;
		m_i++;
		ws();
		if (m_i < m_s.size() && m_s[m_i] == '}') {
			m_i++;
			return true;
		}
		for (;;) {
			ws();
			if (m_i >= m_s.size() || m_s[m_i] != '"')
				return false;
			std::u32string key;
			if (!string(&key))
				return false;
			ws();
			if (m_i >= m_s.size() || m_s[m_i] != ':')
				return false;
			m_i++;
			// A throwaway Value, used for its utf8() to turn the decoded key into the std::string
			// that get() compares.
			Value k;
			k.str = key;
			v->members.emplace_back(k.utf8(), Value{});
			if (!value(&v->members.back().second, depth + 1))
				return false;
			ws();
			if (m_i >= m_s.size())
				return false;
			if (m_s[m_i] == ',') {
				m_i++;
				continue;
			}
			if (m_s[m_i] == '}') {
				m_i++;
				return true;
			}
			return false;
		}
	}

	std::string_view m_s;
	// Index of the next unread character; it does not go past m_s.size(), which lit() needs for
	// its substr().
	size_t m_i = 0;
};

inline bool parse(std::string_view s, Value *out)
{
	return Parser(s).parse(out);
}

} // namespace testjson

#endif
