/* A growable array of plain values whose growth reports failure instead of
 * throwing, so that the creators return ORVANE_ENOMEM even where the library
 * is built without exceptions (WebAssembly). */
#ifndef ORVANE_LIB_COMMON_BUFFER_H
#define ORVANE_LIB_COMMON_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T> struct buffer {
	static_assert(std::is_trivially_copyable<T>::value, "only plain values are moved by copy");
	T *at = nullptr;
	size_t size = 0, room = 0;

	buffer() = default;
	buffer(const buffer &) = delete;
	buffer &operator=(const buffer &) = delete;
	~buffer() { std::free(at); }

	bool reserve(size_t n)
	{
		if (n <= room)
			return true;
		size_t want = room < 16 ? 16 : room;
		while (want < n)
			want = want > (size_t(-1) / sizeof(T)) / 2 ? n : want * 2;
		if (want > size_t(-1) / sizeof(T))
			return false;
		T *grown = static_cast<T *>(std::realloc(at, want * sizeof(T)));
		if (grown == nullptr)
			return false;
		at = grown;
		room = want;
		return true;
	}
	bool push(const T &v)
	{
		if (size == room && !reserve(size + 1))
			return false;
		at[size++] = v;
		return true;
	}
	bool append(const T *v, size_t n)
	{
		if (!reserve(size + n))
			return false;
		if (n > 0)
			std::memcpy(at + size, v, n * sizeof(T));
		size += n;
		return true;
	}
	/* n values, each set to v. */
	bool fill(size_t n, const T &v)
	{
		if (!reserve(n))
			return false;
		for (size_t i = 0; i < n; i++)
			at[i] = v;
		size = n;
		return true;
	}
	/* Hands the values to the caller, who frees them with free. */
	T *release()
	{
		T *v = at;
		at = nullptr;
		size = room = 0;
		return v;
	}
	void swap(buffer &other)
	{
		T *a = at;
		size_t s = size, r = room;
		at = other.at;
		size = other.size;
		room = other.room;
		other.at = a;
		other.size = s;
		other.room = r;
	}
	T &operator[](size_t i) { return at[i]; }
	const T &operator[](size_t i) const { return at[i]; }
};

#endif
