/*
 * Starts the program by handing argc and argv to run_app and returning its status.
 */
#include "app/run_app.hpp"

int main(int argc, char** argv)
{
    return vorn_lib::run_app(argc, argv);
}
