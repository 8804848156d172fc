"""Control loop, control contracts, trajectory generators and robot links."""
