"""Communication interfaces that link the control loop to a robot."""
