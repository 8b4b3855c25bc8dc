/*
 * Prints the serialized form of a default ConnectionDetails and exits with 0.
 */
#include <iostream>

#include <torvel/qel/halvex.h>

int main()
{
    Torvel::Qel::Halvex::ConnectionDetails details;
    std::cout << Torvel::Qel::Halvex::ConnectionDetails::Serialize(details) << '\n';
    return 0;
}
