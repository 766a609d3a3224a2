/*
 * Fills a string with independent random picks from 62 letters and digits; subtracting one leaves
 * out the terminating NUL.
 */
#include "random_id.h"

#include <sodium.h>

namespace tavaro::cloud {

std::string randomId(std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(length, 'A');
  for (char& c : id) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return id;
}

}  // namespace tavaro::cloud
