"""The project's tools: the pictures and the steps of a run's memory, and what runs them."""
