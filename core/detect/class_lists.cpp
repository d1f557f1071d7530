/*
 * Holds two compile-time tables of class names and hands them out as read-only views. A detector
 * model reports a class as a bare index, and a name's position in its table is the only link
 * between the two, so inserting, removing or reordering an entry would silently rename the
 * detections of every shifted class. The tables sit in an unnamed namespace, and other code
 * reaches them through two accessors that copy nothing. Decoding takes detection labels from these
 * views, while the class filter turns requested names back into positions, so both directions
 * depend on the same order.
 */
#include "detect/class_lists.hpp"

namespace vistrel {

namespace {

// The 80 COCO detection classes in the dataset's contiguous order.
constexpr std::array<std::string_view, 80> kCoco{
    "person", "bicycle", "car", "motorcycle", "airplane", "bus", "train", "truck", "boat", "traffic light",
    "fire hydrant", "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow",
    "elephant", "bear", "zebra", "giraffe", "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee",
    "skis", "snowboard", "sports ball", "kite", "baseball bat", "baseball glove", "skateboard", "surfboard",
    "tennis racket", "bottle", "wine glass", "cup", "fork", "knife", "spoon", "bowl", "banana", "apple",
    "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza", "donut", "cake", "chair", "couch",
    "potted plant", "bed", "dining table", "toilet", "tv", "laptop", "mouse", "remote", "keyboard",
    "cell phone", "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase", "scissors",
    "teddy bear", "hair drier", "toothbrush",
};

// Objects365 (v2) in category-id order behind the placeholder "None" at index 0. The names are the
// annotation files' own, typing slips and trailing spaces included ("Moniter/TV", "Formula 1 "):
// models trained on the dataset carry exactly these labels.
constexpr std::array<std::string_view, 366> kObjects365{
    "None", "Person", "Sneakers", "Chair", "Other Shoes", "Hat", "Car", "Lamp", "Glasses", "Bottle", "Desk",
    "Cup", "Street Lights", "Cabinet/shelf", "Handbag/Satchel", "Bracelet", "Plate", "Picture/Frame",
    "Helmet", "Book", "Gloves", "Storage box", "Boat", "Leather Shoes", "Flower", "Bench", "Potted Plant",
    "Bowl/Basin", "Flag", "Pillow", "Boots", "Vase", "Microphone", "Necklace", "Ring", "SUV", "Wine Glass",
    "Belt", "Moniter/TV", "Backpack", "Umbrella", "Traffic Light", "Speaker", "Watch", "Tie", "Trash bin Can",
    "Slippers", "Bicycle", "Stool", "Barrel/bucket", "Van", "Couch", "Sandals", "Bakset", "Drum",
    "Pen/Pencil", "Bus", "Wild Bird", "High Heels", "Motorcycle", "Guitar", "Carpet", "Cell Phone", "Bread",
    "Camera", "Canned", "Truck", "Traffic cone", "Cymbal", "Lifesaver", "Towel", "Stuffed Toy", "Candle",
    "Sailboat", "Laptop", "Awning", "Bed", "Faucet", "Tent", "Horse", "Mirror", "Power outlet", "Sink",
    "Apple", "Air Conditioner", "Knife", "Hockey Stick", "Paddle", "Pickup Truck", "Fork", "Traffic Sign",
    "Ballon", "Tripod", "Dog", "Spoon", "Clock", "Pot", "Cow", "Cake", "Dinning Table", "Sheep", "Hanger",
    "Blackboard/Whiteboard", "Napkin", "Other Fish", "Orange/Tangerine", "Toiletry", "Keyboard", "Tomato",
    "Lantern", "Machinery Vehicle", "Fan", "Green Vegetables", "Banana", "Baseball Glove", "Airplane",
    "Mouse", "Train", "Pumpkin", "Soccer", "Skiboard", "Luggage", "Nightstand", "Tea pot", "Telephone",
    "Trolley", "Head Phone", "Sports Car", "Stop Sign", "Dessert", "Scooter", "Stroller", "Crane", "Remote",
    "Refrigerator", "Oven", "Lemon", "Duck", "Baseball Bat", "Surveillance Camera", "Cat", "Jug", "Broccoli",
    "Piano", "Pizza", "Elephant", "Skateboard", "Surfboard", "Gun", "Skating and Skiing shoes", "Gas stove",
    "Donut", "Bow Tie", "Carrot", "Toilet", "Kite", "Strawberry", "Other Balls", "Shovel", "Pepper",
    "Computer Box", "Toilet Paper", "Cleaning Products", "Chopsticks", "Microwave", "Pigeon", "Baseball",
    "Cutting/chopping Board", "Coffee Table", "Side Table", "Scissors", "Marker", "Pie", "Ladder",
    "Snowboard", "Cookies", "Radiator", "Fire Hydrant", "Basketball", "Zebra", "Grape", "Giraffe", "Potato",
    "Sausage", "Tricycle", "Violin", "Egg", "Fire Extinguisher", "Candy", "Fire Truck", "Billards",
    "Converter", "Bathtub", "Wheelchair", "Golf Club", "Briefcase", "Cucumber", "Cigar/Cigarette ",
    "Paint Brush", "Pear", "Heavy Truck", "Hamburger", "Extractor", "Extention Cord", "Tong", "Tennis Racket",
    "Folder", "American Football", "earphone", "Mask", "Kettle", "Tennis", "Ship", "Swing", "Coffee Machine",
    "Slide", "Carriage", "Onion", "Green beans", "Projector", "Frisbee", "Washing Machine/Drying Machine",
    "Chicken", "Printer", "Watermelon", "Saxophone", "Tissue", "Toothbrush", "Ice cream", "Hotair ballon",
    "Cello", "French Fries", "Scale", "Trophy", "Cabbage", "Hot dog", "Blender", "Peach", "Rice",
    "Wallet/Purse", "Volleyball", "Deer", "Goose", "Tape", "Tablet", "Cosmetics", "Trumpet", "Pineapple",
    "Golf Ball", "Ambulance", "Parking meter", "Mango", "Key", "Hurdle", "Fishing Rod", "Medal", "Flute",
    "Brush", "Penguin", "Megaphone", "Corn", "Lettuce", "Garlic", "Swan", "Helicopter", "Green Onion",
    "Sandwich", "Nuts", "Speed Limit Sign", "Induction Cooker", "Broom", "Trombone", "Plum", "Rickshaw",
    "Goldfish", "Kiwi fruit", "Router/modem", "Poker Card", "Toaster", "Shrimp", "Sushi", "Cheese",
    "Notepaper", "Cherry", "Pliers", "CD", "Pasta", "Hammer", "Cue", "Avocado", "Hamimelon", "Flask",
    "Mushroon", "Screwdriver", "Soap", "Recorder", "Bear", "Eggplant", "Board Eraser", "Coconut",
    "Tape Measur/ Ruler", "Pig", "Showerhead", "Globe", "Chips", "Steak", "Crosswalk Sign", "Stapler",
    "Campel", "Formula 1 ", "Pomegranate", "Dishwasher", "Crab", "Hoverboard", "Meat ball", "Rice Cooker",
    "Tuba", "Calculator", "Papaya", "Antelope", "Parrot", "Seal", "Buttefly", "Dumbbell", "Donkey", "Lion",
    "Urinal", "Dolphin", "Electric Drill", "Hair Dryer", "Egg tart", "Jellyfish", "Treadmill", "Lighter",
    "Grapefruit", "Game board", "Mop", "Radish", "Baozi", "Target", "French", "Spring Rolls", "Monkey",
    "Rabbit", "Pencil Case", "Yak", "Red Cabbage", "Binoculars", "Asparagus", "Barbell", "Scallop", "Noddles",
    "Comb", "Dumpling", "Oyster", "Table Teniis paddle", "Cosmetics Brush/Eyeliner Pencil", "Chainsaw",
    "Eraser", "Lobster", "Durian", "Okra", "Lipstick", "Cosmetics Mirror", "Curling", "Table Tennis ",
};

}  // namespace

// The span points into an array with static storage duration, so it stays valid for the whole run
// and callers may keep it, as a Detector does in its class_names. Each call gives the same
// address, which the catalogue test compares through data(). The size is part of the array's type:
// an 81st name would not compile, but a missing one would compile and leave an empty view at the
// end, which decode_detections drops as unnamed.
std::span<const std::string_view> coco_classes() { return kCoco; }

// The view includes the placeholder so that the model's class indices can be used unshifted: "Dog"
// is entry 93 here and class 93 in a detection. Leaving the placeholder out is the work of
// decode_detections and class_filter, which both compare names with kNoneClass, so that constant
// and entry 0 must keep the same spelling. Correcting a name here would change both the labels of
// detections and the text that class_filter accepts. For example, "Table Tennis " is matched only
// with its trailing space, since nothing but ASCII case is ignored.
std::span<const std::string_view> objects365_classes() { return kObjects365; }

}  // namespace vistrel
