// The DER head of an EnvelopedData whose encrypted content is written after it, so that the
// content is encrypted straight from the input file to the output file.
#pragma once
#include <cstddef>
#include <string>

// `emptyDer`: the DER of the whole ContentInfo with an encrypted content of zero bytes (it
// ends with the content's "80 00"). The result: the same DER up to the content's bytes, every
// enclosing length grown by `contentLength`, so that the head followed by `contentLength`
// bytes is the DER of the ContentInfo with that content. Empty when `emptyDer` is not of
// that shape.
std::string envelopeDerHead(const std::string& emptyDer, size_t contentLength);
